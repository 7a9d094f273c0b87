# Fails when a folder includes across a never-arrow: SRC is the source tree.
# Each rule: folder | forbidden include prefixes (separated by ",").
set(rules
  "platform|portico/,relaycast/,viewer-sim/,viewer-contract/"
  "viewer-contract|portico/,relaycast/,viewer-sim/,platform/"
  "portico/template|portico/viewer/,portico/http/,portico/pages/,portico/stream/,portico/shell/,viewer-contract/"
  "portico/pages|portico/http/,portico/shell/"
  "portico/stream|portico/http/"
  "relaycast|portico/,viewer-sim/,viewer-contract/"
  "viewer-sim|portico/")
set(failures "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  string(REPLACE "," ";" forbidden "${forbidden}")
  file(GLOB_RECURSE sources "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      foreach(prefix ${forbidden})
        if(line MATCHES "\"${prefix}")
          file(RELATIVE_PATH rel "${SRC}" "${source}")
          string(APPEND failures "  ${rel}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Includes across the layering (see docs/architecture.md):\n${failures}")
endif()
message(STATUS "layering: no include crosses a never-arrow")
