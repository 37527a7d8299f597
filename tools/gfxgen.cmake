# The picture generator links libpng. Its test draws every picture again into
# a scratch folder and compares the files byte for byte with the committed
# gfx/*.png. Run with -P, this same file is that comparison.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${OUT}")
  file(MAKE_DIRECTORY "${OUT}")
  execute_process(COMMAND "${GFXGEN}" "${OUT}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gfxgen failed (${rc})")
  endif()
  file(GLOB made RELATIVE "${OUT}" "${OUT}/*.png")
  file(GLOB committed RELATIVE "${GFX}" "${GFX}/*.png")
  list(SORT made)
  list(SORT committed)
  if(NOT made STREQUAL committed)
    message(FATAL_ERROR "gfx/ holds [${committed}] but gfxgen makes [${made}]")
  endif()
  set(stale "")
  foreach(name ${made})
    file(SHA256 "${OUT}/${name}" want)
    file(SHA256 "${GFX}/${name}" have)
    if(NOT want STREQUAL have)
      list(APPEND stale ${name})
    endif()
  endforeach()
  if(stale)
    message(FATAL_ERROR "gfx/ differs from gfxgen's output in: ${stale} (regenerate with: gfxgen gfx)")
  endif()
  message(STATUS "gfx/ matches gfxgen's output: ${made}")
  return()
endif()

pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(gfxgen PRIVATE PkgConfig::PNG)
# Fused multiply-adds would change a few rounded pixels from one compiler or
# machine to the next; the committed files must come out the same everywhere.
target_compile_options(gfxgen PRIVATE -ffp-contract=off)

if(VOK_TESTS)
  add_test(NAME tools_gfxgen_matches_gfx
    COMMAND ${CMAKE_COMMAND} -DGFXGEN=$<TARGET_FILE:gfxgen> -DGFX=${PROJECT_SOURCE_DIR}/gfx
      -DOUT=${CMAKE_CURRENT_BINARY_DIR}/gfxgen-check -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(tools_gfxgen_matches_gfx PROPERTIES LABELS unit)
endif()
