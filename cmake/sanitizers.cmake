# Sanitizer builds: every target of the tree is instrumented, so a fault anywhere shows in the tests.
if(ELVO_SANITIZE)
  add_compile_options(-fsanitize=${ELVO_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ELVO_SANITIZE})
  if(ELVO_SANITIZE MATCHES "undefined")
    # A UB report must fail the test that caused it, not scroll past.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# The fuzz targets are built in the AddressSanitizer tree (asan preset, clang), so the fuzz stage and the
# ASan stage share one build of the engine. The code the fuzzers reach carries libFuzzer's coverage
# (elvo_fuzz_coverage); only the fuzz targets link the fuzzer's main. Elsewhere in the tree the coverage
# hooks are the sanitizer runtime's empty ones.
if(ELVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT ELVO_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ELVO_FUZZ needs clang (libFuzzer) and ELVO_SANITIZE=address,undefined: use the asan preset")
  endif()
endif()
function(elvo_fuzz_coverage target)
  if(ELVO_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
