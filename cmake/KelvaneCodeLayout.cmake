# Lays the extension's code out by use. Each function is compiled into a section of its own, so that
# the link leaves out the code nothing calls (--gc-sections, about 3 % of the module) and, where gold
# links the extension, puts the functions the common calls run (the import, a read of each format,
# the common writes) first, in the order of KELVANE_FUNCTION_ORDER: a first read then touches a few
# pages of the module's code instead of pages spread over all of it. scripts/function-order writes
# that file from a release build; a name in it that no object defines any more is passed over by
# the linker, so a stale file only lays the code out less well.
#
# Without gold or its option (and in a sanitizer build) the extension is linked by the default
# linker, in its order.
include(CheckLinkerFlag)

option(KELVANE_ORDER_FUNCTIONS "Link the extension with its functions in the order of KELVANE_FUNCTION_ORDER" ON)
set(KELVANE_FUNCTION_ORDER "${PROJECT_SOURCE_DIR}/src/py/function_order.txt" CACHE FILEPATH
    "Sections of the extension's functions in link order (written by scripts/function-order)")

check_linker_flag(CXX "LINKER:--gc-sections" KELVANE_HAVE_GC_SECTIONS)
set(kelvane_ordered_link OFF)
if(KELVANE_ORDER_FUNCTIONS AND NOT KELVANE_SANITIZE AND EXISTS "${KELVANE_FUNCTION_ORDER}")
  check_linker_flag(CXX "-fuse-ld=gold;LINKER:--section-ordering-file=${KELVANE_FUNCTION_ORDER}"
                    KELVANE_HAVE_GOLD_SECTION_ORDERING)
  set(kelvane_ordered_link ${KELVANE_HAVE_GOLD_SECTION_ORDERING})
endif()

# Compiles <target>'s functions into sections of their own.
function(kelvane_function_sections target)
  if(KELVANE_HAVE_GC_SECTIONS OR kelvane_ordered_link)
    target_compile_options(${target} PRIVATE -ffunction-sections)
  endif()
endfunction()

# Links the extension <target> without the code nothing calls and, with gold, in the order of
# KELVANE_FUNCTION_ORDER (relinked when the file changes).
function(kelvane_code_layout target)
  if(kelvane_ordered_link)
    target_link_options(${target} PRIVATE -fuse-ld=gold "LINKER:--section-ordering-file=${KELVANE_FUNCTION_ORDER}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${KELVANE_FUNCTION_ORDER}")
  endif()
  if(KELVANE_HAVE_GC_SECTIONS)
    target_link_options(${target} PRIVATE LINKER:--gc-sections)
  endif()
endfunction()
