# Compiles <target> in unity batches when KELVANE_UNITY_BUILD asks for it (ON, or a list naming it).
# A source that must stand alone (its own size, say) carries the SKIP_UNITY_BUILD_INCLUSION property.
# The batches name their sources by relative paths (CMake 4.0 and later), so two checkouts of one
# revision make the same batch files and a compiler cache serves the second from the first.
function(kelvane_unity target)
  if(KELVANE_UNITY_BUILD STREQUAL "ON" OR target IN_LIST KELVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${KELVANE_UNITY_BATCH_SIZE}
                          UNITY_BUILD_RELOCATABLE ON)
  endif()
endfunction()

# One static library per package, its sources found by globbing the package folder.
# Usage: kelvane_package(<target> <folder> [DEPENDS <targets>...] [LIBRARIES <imported targets>...])
# A package without sources yet is an interface target, so later code drops in without CMake edits.
function(kelvane_package name folder)
  cmake_parse_arguments(PACKAGE "" "" "DEPENDS;LIBRARIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${PACKAGE_DEPENDS} ${PACKAGE_LIBRARIES} PRIVATE kelvane_warnings)
    kelvane_unity(${name})
    kelvane_function_sections(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${PACKAGE_DEPENDS} ${PACKAGE_LIBRARIES})
  endif()
endfunction()
