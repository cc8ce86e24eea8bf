# CPack post-build script, run before the checksums are written: each package
# loses what CPack copied from the builder (normalize-package.py says what).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND "${KORVANTA_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/normalize-package.py"
                            "${package}" "$ENV{SOURCE_DATE_EPOCH}"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not normalize ${package}")
    endif()
endforeach()
