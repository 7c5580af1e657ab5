#pragma once

class QObject;

namespace qz {

class Client;
class UiTexts;

namespace transfer {
class DownloadListModel;
class PartialFilesModel;
class UploadListModel;
} // namespace transfer

// The texts the core composes itself, in the language of the texts
// (UiTexts), the same with a window (the shell) and without one (qzclientd).
// Each follows later changes of its texts for as long as context lives, so a
// language chosen while running shows at once.

// The hub list's, favourites', user list's, search results' and news
// threads' headings, the user list's connection types and modes, the share
// summary and build progress, the hashing status, the search status and
// count texts, the games' notes and words, our own hub and download alerts
// and the private messages' caption.
void bindCoreTexts(Client &client, QObject *context);

// The transfer lists a shell shows (each makes its own over the engines):
// their headings and the status words of their rows. A list may be null.
struct TransferListModels
{
    transfer::DownloadListModel *downloads = nullptr;
    transfer::UploadListModel *uploads = nullptr;
    transfer::PartialFilesModel *partials = nullptr;
};
void bindTransferListTexts(UiTexts &texts, const TransferListModels &lists, QObject *context);

} // namespace qz
