# SWIFTCREST_SANITIZE selects the instrumented build: "address,undefined" or "thread".
if(SWIFTCREST_SANITIZE)
  set(_sc_flags -fsanitize=${SWIFTCREST_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(SWIFTCREST_SANITIZE MATCHES "undefined")
    # The dynamic-type check probes memory through a pipe; in a process out of descriptors, which
    # the descriptor-exhaustion tests make on purpose, the probe fails and it reports (and stops
    # on) an error that is not there.
    list(APPEND _sc_flags -fno-sanitize=vptr)
  endif()
  add_compile_options(${_sc_flags})
  add_link_options(${_sc_flags})
endif()
