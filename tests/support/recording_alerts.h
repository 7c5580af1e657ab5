#pragma once

#include "protocol/alert_sink.h"

#include <QList>
#include <QPair>
#include <QString>

namespace qz::test {

// An alert sink that keeps every alert for the test to read.
class RecordingAlerts final : public AlertSink
{
public:
    void ShowAlert(int kind, const QString &text) override { alerts.append({kind, text}); }

    QStringList texts() const
    {
        QStringList out;
        for (const auto &a : alerts)
            out << a.second;
        return out;
    }

    QList<QPair<int, QString>> alerts;
};

} // namespace qz::test
