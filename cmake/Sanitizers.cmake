# SWIFTCREST_SANITIZE selects the instrumented build: "address,undefined" or "thread".
if(SWIFTCREST_SANITIZE)
  set(_sc_flags -fsanitize=${SWIFTCREST_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_sc_flags})
  add_link_options(${_sc_flags})
endif()
