# FOUND: the portico libraries that telarion-sim links (empty when none).
if(FOUND)
  message(FATAL_ERROR "telarion-sim links portico libraries: ${FOUND}")
endif()
message(STATUS "layering: telarion-sim links nothing of portico")
