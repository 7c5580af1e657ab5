# Build time: precompiled headers for the headers nearly every source file
# includes (Qt, the standard library, GoogleTest), and a faster linker.

option(QZ_PCH "Precompile the Qt, standard and GoogleTest headers" ON)

# What a source file of each layer includes most. Each target compiles its own
# header set: a precompiled header is only valid with the exact flags of the
# target that built it, and the targets differ (sanitizer, moc include folders,
# Asio's definitions, Widgets).
set(QZ_PCH_CORE
  <algorithm> <array> <functional> <memory> <optional> <vector>
  <QByteArray> <QByteArrayView> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList>
  <QObject> <QSet> <QString> <QStringList> <QStringView> <QTimer>)
set(QZ_PCH_NETWORK <QHostAddress> <QTcpServer> <QTcpSocket>)
set(QZ_PCH_WIDGETS
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QHBoxLayout> <QHeaderView> <QLabel>
  <QLineEdit> <QMenu> <QPainter> <QPlainTextEdit> <QPushButton> <QTreeView> <QVBoxLayout>
  <QWidget>)
set(QZ_PCH_TEST <gtest/gtest.h> <QSignalSpy> <QTemporaryDir> <QTest>)

# ccache takes a compile that uses a precompiled header only when told to
# ignore what it cannot see through (the header's own definitions and times),
# and, with clang, when the header keeps no timestamps.
if(QZ_PCH)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(qz_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()

# qz_precompile(target layer...): layer is CORE, NETWORK, WIDGETS or TEST.
function(qz_precompile target)
  if(NOT QZ_PCH)
    return()
  endif()
  set(_headers)
  foreach(layer ${ARGN})
    list(APPEND _headers ${QZ_PCH_${layer}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# lld links the large debug and sanitizer executables several times faster
# than the default linker. Both gcc and clang take -fuse-ld=lld.
find_program(QZ_LLD_PROGRAM ld.lld)
if(QZ_LLD_PROGRAM)
  option(QZ_LLD "Link with lld" ON)
else()
  option(QZ_LLD "Link with lld" OFF)
endif()
if(QZ_LLD)
  target_link_options(qz_options INTERFACE -fuse-ld=lld)
endif()
