# Build-wide switches shared by every target of the project.

set(KORVANTA_SANITIZE "" CACHE STRING
    "Comma-separated -fsanitize= list for every target, e.g. address,undefined")

if(KORVANTA_SANITIZE)
    add_compile_options(-fsanitize=${KORVANTA_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${KORVANTA_SANITIZE})
endif()

option(KORVANTA_WERROR "Treat the project's own warnings as errors (the presets turn it on)" OFF)

# Warnings for the project's own targets; third-party code keeps its own (its
# headers come in as system headers).
function(korvanta_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wpedantic)
    # C++ only: C casts and 0 as a null pointer, which C code has no other way to write.
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wzero-as-null-pointer-constant>)
    if(KORVANTA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
