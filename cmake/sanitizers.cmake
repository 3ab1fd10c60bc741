# Sanitizer builds: every target of the tree is instrumented, so a fault anywhere shows in the tests.
if(ELVO_SANITIZE)
  add_compile_options(-fsanitize=${ELVO_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ELVO_SANITIZE})
  if(ELVO_SANITIZE MATCHES "undefined")
    # A UB report must fail the test that caused it, not scroll past.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# The fuzz build: the engine carries coverage and ASan+UBSan; only the fuzz targets link the fuzzer's main.
if(ELVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ELVO_FUZZ needs clang (libFuzzer); use the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
