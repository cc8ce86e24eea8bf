# CPack post-build script: the zip is rewritten without the builder's owner
# and with SOURCE_DATE_EPOCH as every entry's time (normalize-zip.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.zip$")
        execute_process(COMMAND "${KORVANTA_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/normalize-zip.py"
                                "${package}" "$ENV{SOURCE_DATE_EPOCH}"
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "could not normalize ${package}")
        endif()
    endif()
endforeach()
