# Lays the extension's code out by use. Each function of the module's code is compiled into a section
# of its own, and the extension is linked by gold with the sections of the functions that the common
# calls execute (the import, a read of each format, the common writes) in the order of
# KELVANE_FUNCTION_ORDER, one call's functions next to each other: a read then touches a few pages of
# the module's text instead of pages scattered over all of it. scripts/function-order writes that
# file from a release build; a name in it that no object defines any more is passed over by the
# linker, so a stale file only lays the code out less well.
#
# Where the compiler or gold lacks the options (or in a sanitizer build), the module is compiled and
# linked as before, with the default linker and no ordering.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

option(KELVANE_ORDER_FUNCTIONS "Link the extension with its functions in the order of KELVANE_FUNCTION_ORDER" ON)
set(KELVANE_FUNCTION_ORDER "${PROJECT_SOURCE_DIR}/src/py/function_order.txt" CACHE FILEPATH
    "Sections of the extension's functions in link order (written by scripts/function-order)")

set(kelvane_function_sections OFF)
if(KELVANE_ORDER_FUNCTIONS AND NOT KELVANE_SANITIZE AND EXISTS "${KELVANE_FUNCTION_ORDER}")
  check_cxx_compiler_flag(-ffunction-sections KELVANE_HAVE_FUNCTION_SECTIONS)
  if(KELVANE_HAVE_FUNCTION_SECTIONS)
    check_linker_flag(CXX "-fuse-ld=gold;LINKER:--section-ordering-file=${KELVANE_FUNCTION_ORDER}"
                      KELVANE_HAVE_GOLD_SECTION_ORDERING)
    if(KELVANE_HAVE_GOLD_SECTION_ORDERING)
      set(kelvane_function_sections ON)
    endif()
  endif()
endif()

# Compiles <target>'s functions into sections of their own when the extension is linked in order.
function(kelvane_function_sections target)
  if(kelvane_function_sections)
    target_compile_options(${target} PRIVATE -ffunction-sections)
  endif()
endfunction()

# Links the extension <target> with gold in the order of KELVANE_FUNCTION_ORDER (relinked when the file
# changes).
function(kelvane_ordered_link target)
  if(kelvane_function_sections)
    target_link_options(${target} PRIVATE -fuse-ld=gold "LINKER:--section-ordering-file=${KELVANE_FUNCTION_ORDER}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${KELVANE_FUNCTION_ORDER}")
  endif()
endfunction()
