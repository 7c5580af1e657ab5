# Compiler settings shared by every target of the project.
add_library(qz_options INTERFACE)
target_compile_options(qz_options INTERFACE -Wall -Wextra -Wold-style-cast -Wno-unused-parameter -Wno-missing-field-initializers)
target_compile_definitions(qz_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QZ_VERSION="${PROJECT_VERSION}")
if(QZ_WERROR)
  target_compile_options(qz_options INTERFACE -Werror)
  target_compile_definitions(qz_options INTERFACE _GLIBCXX_ASSERTIONS QT_FORCE_ASSERTS)
endif()
# The fuzz targets link the same objects as the sanitized test suites: with
# QZ_FUZZ the code under test also carries libFuzzer's coverage
# instrumentation, which the test executables ignore.
if(QZ_SANITIZE OR QZ_FUZZ)
  target_compile_options(qz_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qz_options INTERFACE -fsanitize=address,undefined)
endif()
if(QZ_FUZZ)
  target_compile_options(qz_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
# gcc announces AddressSanitizer with __SANITIZE_ADDRESS__, clang 14 only
# through __has_feature: give clang gcc's macro so that code asking either
# compiler the same way gets the same answer.
if((QZ_SANITIZE OR QZ_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(qz_options INTERFACE __SANITIZE_ADDRESS__=1)
endif()

# Every source file below a folder, without its ui/ subfolder: new files join
# their library without touching the build files.
function(qz_glob_sources out dir)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  list(FILTER _all EXCLUDE REGEX "/ui/")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# With Ninja, CMake 3.25 does not rerun moc when a glob brings in a new
# header. Every configure (which a changed glob triggers) drops the
# timestamps, so moc looks at the sources again on the next build.
function(qz_refresh_autogen)
  foreach(t ${ARGN})
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${t}_autogen/timestamp")
  endforeach()
endfunction()
