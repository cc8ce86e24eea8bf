# Reproducible builds: the same commit gives the same bytes in any folder, at
# any time, for any user. Sets, for the rest of the project:
#   KORVANTA_SOURCE_DATE_EPOCH  the one time the build records: the environment's
#                               SOURCE_DATE_EPOCH, else the last commit's time,
#                               else a fixed time (outside a git checkout)
#   KORVANTA_SOURCE_DATE        that time as YYYY-MM-DD (UTC), for the manual page
#   KORVANTA_GIT_COMMIT         `git describe --always --dirty` of the checkout,
#                               empty outside one
#   KORVANTA_VERSION_TEXT       what `korvanta-cli --version` prints after its name
# The texts are taken at configure time; a new commit reconfigures (see below).

# Fixed time for sources outside git: 2026-01-01 00:00:00 UTC.
set(korvanta_fallback_epoch 1767225600)

find_package(Git QUIET)
set(korvanta_git_toplevel "")
if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE korvanta_git_toplevel ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    # Sources unpacked inside some other repository are not a checkout of ours.
    if(korvanta_git_toplevel)
        file(REAL_PATH "${korvanta_git_toplevel}" korvanta_git_toplevel)
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" korvanta_source_real)
        if(NOT korvanta_git_toplevel STREQUAL korvanta_source_real)
            set(korvanta_git_toplevel "")
        endif()
    endif()
endif()

function(korvanta_git out)
    execute_process(COMMAND "${GIT_EXECUTABLE}" ${ARGN}
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        set(text "")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(KORVANTA_GIT_COMMIT "")
set(korvanta_commit_epoch "")
if(korvanta_git_toplevel)
    # 12 digits at least: a clone holding fewer objects abbreviates the same.
    korvanta_git(KORVANTA_GIT_COMMIT describe --always --dirty --abbrev=12)
    korvanta_git(korvanta_commit_epoch log -1 --format=%ct)
    # A commit or a checkout reconfigures, so neither text goes stale.
    korvanta_git(korvanta_head_path rev-parse --git-path HEAD)
    korvanta_git(korvanta_head_ref rev-parse --symbolic-full-name HEAD)
    set(korvanta_git_files "${korvanta_head_path}")
    if(korvanta_head_ref MATCHES "^refs/")
        korvanta_git(korvanta_ref_path rev-parse --git-path "${korvanta_head_ref}")
        list(APPEND korvanta_git_files "${korvanta_ref_path}")
    endif()
    korvanta_git(korvanta_packed_path rev-parse --git-path packed-refs)
    list(APPEND korvanta_git_files "${korvanta_packed_path}")
    foreach(file IN LISTS korvanta_git_files)
        get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
        if(EXISTS "${file}")
            set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
                         CMAKE_CONFIGURE_DEPENDS "${file}")
        endif()
    endforeach()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(KORVANTA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(korvanta_commit_epoch MATCHES "^[0-9]+$")
    set(KORVANTA_SOURCE_DATE_EPOCH "${korvanta_commit_epoch}")
else()
    set(KORVANTA_SOURCE_DATE_EPOCH "${korvanta_fallback_epoch}")
endif()

# string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment.
set(korvanta_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${KORVANTA_SOURCE_DATE_EPOCH}")
string(TIMESTAMP KORVANTA_SOURCE_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${korvanta_saved_epoch}")

if(KORVANTA_GIT_COMMIT)
    set(KORVANTA_VERSION_TEXT "${PROJECT_VERSION} (commit ${KORVANTA_GIT_COMMIT})")
else()
    set(KORVANTA_VERSION_TEXT "${PROJECT_VERSION}")
endif()
message(STATUS "Korvanta ${KORVANTA_VERSION_TEXT}, SOURCE_DATE_EPOCH ${KORVANTA_SOURCE_DATE_EPOCH}")

# No build path in the programs: debug information, __FILE__ and the like name
# files relative to the source tree (and the build tree, when it lies outside).
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>")
file(RELATIVE_PATH korvanta_binary_in_source "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
if(korvanta_binary_in_source MATCHES "^\\.\\./" OR IS_ABSOLUTE "${korvanta_binary_in_source}")
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
endif()

# No link time in the Windows programs' PE header.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-Wl,--no-insert-timestamp)
endif()
