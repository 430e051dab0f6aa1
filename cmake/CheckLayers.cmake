# Fails when an include points up the layers: foundation, host and the emitter know no
# machine; settings and the plugin host sit on the foundation; the hardware units and the
# recompilers never reach the machine's orchestration or the program; system/ never reaches
# the program or its windows. Run as: cmake -DSOURCE_DIR=<src> -P CheckLayers.cmake
set(units ee iop vu dma gs recompiler supervu microvu)
set(rules
  "foundation|ee iop vu dma gs recompiler supervu microvu system app ui debugger settings"
  "host|ee iop vu dma gs recompiler supervu microvu system app ui debugger settings plugin_host"
  "x86emit|ee iop vu dma gs recompiler supervu microvu system app ui debugger settings plugin_host"
  "settings|ee iop vu dma gs recompiler supervu microvu system app ui debugger plugin_host"
  "plugin_host|ee iop vu dma gs recompiler supervu microvu system app ui debugger"
  "system|app ui")
foreach(unit ${units})
  list(APPEND rules "${unit}|system app ui")
endforeach()

set(failures "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 banned)
  string(REPLACE " " "|" banned_re "${banned}")
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.S)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${banned_re})/")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
      string(APPEND failures "  ${rel}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes that point up the layers:\n${failures}")
endif()
message(STATUS "layers: no include points up")
