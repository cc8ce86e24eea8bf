# CPack pre-build script: the staged files and folders take SOURCE_DATE_EPOCH
# (set by CPackProjectConfig.cmake) as their time, so the archivers that copy
# each file's time (the zip's) record the same time in every build.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: the package would carry the build's times")
endif()
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not set the times of the files in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
