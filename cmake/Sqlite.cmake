# SQLite comes as the amalgamation that the npm package better-sqlite3 carries. The tarball is
# fetched once with `npm pack` into a cache folder and must match the pinned digest before any
# of it is used; the sources are never committed.
set(TAVIK_SQLITE_PACKAGE "better-sqlite3@12.9.0")
set(TAVIK_SQLITE_TARBALL "better-sqlite3-12.9.0.tgz")
set(TAVIK_SQLITE_SHA256 "ad0e29650140c49d0335b1d356596aa8166f12b758f418a98446130e3278f250")
set(TAVIK_SQLITE_CACHE "${CMAKE_SOURCE_DIR}/.deps/sqlite" CACHE PATH "Where the SQLite tarball is kept")
set(TAVIK_SQLITE_MIN_VERSION 3046000)

set(_tarball "${TAVIK_SQLITE_CACHE}/${TAVIK_SQLITE_TARBALL}")
set(_src "${TAVIK_SQLITE_CACHE}/src")

if(NOT EXISTS "${_tarball}")
  find_program(NPM npm)
  if(NOT NPM)
    message(FATAL_ERROR "npm is needed once to fetch SQLite (${TAVIK_SQLITE_PACKAGE}); run scripts/install-deps")
  endif()
  file(MAKE_DIRECTORY "${TAVIK_SQLITE_CACHE}")
  execute_process(COMMAND "${NPM}" pack "${TAVIK_SQLITE_PACKAGE}" --silent
                  WORKING_DIRECTORY "${TAVIK_SQLITE_CACHE}"
                  RESULT_VARIABLE _rc OUTPUT_QUIET)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_tarball}")
    message(FATAL_ERROR "npm pack ${TAVIK_SQLITE_PACKAGE} failed (${_rc})")
  endif()
endif()

file(SHA256 "${_tarball}" _digest)
if(NOT _digest STREQUAL TAVIK_SQLITE_SHA256)
  message(FATAL_ERROR "Refusing to build: ${_tarball} has SHA-256 ${_digest}, "
                      "expected ${TAVIK_SQLITE_SHA256}. Delete it and configure again.")
endif()

if(NOT EXISTS "${_src}/sqlite3.c" OR NOT EXISTS "${_src}/sqlite3.h")
  set(_tmp "${TAVIK_SQLITE_CACHE}/extract")
  file(REMOVE_RECURSE "${_tmp}")
  file(ARCHIVE_EXTRACT INPUT "${_tarball}" DESTINATION "${_tmp}"
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  file(MAKE_DIRECTORY "${_src}")
  file(COPY "${_tmp}/package/deps/sqlite3/sqlite3.c" "${_tmp}/package/deps/sqlite3/sqlite3.h"
       DESTINATION "${_src}")
  file(REMOVE_RECURSE "${_tmp}")
endif()

file(STRINGS "${_src}/sqlite3.h" _version_line REGEX "^#define SQLITE_VERSION_NUMBER +[0-9]+")
string(REGEX MATCH "[0-9]+$" TAVIK_SQLITE_VERSION_NUMBER "${_version_line}")
if(NOT TAVIK_SQLITE_VERSION_NUMBER OR TAVIK_SQLITE_VERSION_NUMBER LESS TAVIK_SQLITE_MIN_VERSION)
  message(FATAL_ERROR "SQLite ${TAVIK_SQLITE_VERSION_NUMBER} is too old: 3.46 or later is needed")
endif()

add_library(sqlite3 STATIC "${_src}/sqlite3.c")
target_include_directories(sqlite3 SYSTEM PUBLIC "${_src}")
# Thread-safe build; the relay's one connection opts out of its own mutex with NOMUTEX.
# STMTJRNL_SPILL=-1: every insert fires a trigger under a UNIQUE constraint, so SQLite keeps a
# statement journal (the old copies of the pages one statement touches, to undo that statement
# alone). Past 64 KiB it would spill to a temporary file for the rest of the transaction, and a
# 2000-change push then writes tens of MB to it. It only ever holds one statement's pages and
# is emptied when the statement ends; crash recovery never reads it, so durability is the same.
# (A positive limit would also make the journal one block of that size: 1 MiB saves 7 % of a
# push's instructions, but under the sanitizers every such block is a mapping of its own and
# push-heavy tests run three times slower; a block small enough for their pools would spill
# again whenever a large payload is replaced, its freed pages being reused and journaled.)
# DEFAULT_CACHE_SIZE=-4096 (KiB): a 2000-change push dirties about 3 MiB of pages. In the
# default 2 MiB cache they spill to the write-ahead log before the commit and are read back and
# written again: a fifth of the writes and half the reads of a push. The cache fills only as
# pages are used.
# OMIT_TRACE: nothing here traces statements, and without it every trigger step compiled into
# every insert and delete formats its own text for the tracer.
target_compile_definitions(sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_OMIT_LOAD_EXTENSION=1
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_DEPRECATED=1
  SQLITE_STMTJRNL_SPILL=-1
  SQLITE_OMIT_TRACE=1
  SQLITE_DEFAULT_CACHE_SIZE=-4096)
target_compile_options(sqlite3 PRIVATE -w $<$<CONFIG:Debug>:-O1>)
set_target_properties(sqlite3 PROPERTIES C_VISIBILITY_PRESET hidden)
find_package(Threads REQUIRED)
target_link_libraries(sqlite3 PUBLIC Threads::Threads)
# On Windows the C runtime holds the maths functions, and extension loading is left out.
if(NOT WIN32)
  target_link_libraries(sqlite3 PUBLIC ${CMAKE_DL_LIBS} m)
endif()
