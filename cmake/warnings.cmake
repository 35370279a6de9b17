include(CheckCXXCompilerFlag)

# Adds each warning flag the compiler accepts, so one list serves g++ and clang++.
set(PAGORAX_WARNING_FLAGS "")
foreach (flag -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow=local -Wold-style-cast
              -Wnon-virtual-dtor -Wformat=2 -Wimplicit-fallthrough)
    string(MAKE_C_IDENTIFIER "HAVE${flag}" var)
    check_cxx_compiler_flag("${flag}" ${var})
    if (${var})
        list(APPEND PAGORAX_WARNING_FLAGS "${flag}")
    endif ()
endforeach ()
if (PAGORAX_WERROR)
    list(APPEND PAGORAX_WARNING_FLAGS -Werror)
endif ()

# Applies the project's warnings to one of its own targets (never to third-party code).
function(pagorax_warnings target)
    target_compile_options(${target} PRIVATE ${PAGORAX_WARNING_FLAGS})
endfunction()
