# Script mode: writes the asset "OrbitControls3d.js" as one module, the Three.js orbit controls
# (BASE) followed by our extension of them (OWN), so the asset folder needs no further file.
#   cmake -DBASE=<three OrbitControls.js> -DOWN=<src OrbitControls3d.js> -DOUT=<file> -P <this>
file(READ ${BASE} base)
file(READ ${OWN} own)
string(FIND "${base}" "export { OrbitControls };" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${BASE}: export line not found")
endif()
string(REPLACE "export { OrbitControls };" "const OrbitControlsBase = OrbitControls;" base "${base}")
string(REGEX REPLACE "import { OrbitControls as OrbitControlsBase } from '[^']*';\n" "" own "${own}")
file(WRITE ${OUT}.tmp "${base}\n${own}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
