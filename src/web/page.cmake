# The web page: the program compiled to WebAssembly, put into one HTML file
# with its JavaScript, the page's own host script and the wasm's bytes, and a
# Content-Security-Policy that allows that script alone. The bytes are handed
# to the program's loader, which then fetches nothing, not even a data: URL.
set(TINTWELL_WEB_FLAGS
  -sASYNCIFY                   # the run waits for keys and for the file's bytes
  -sASYNCIFY_STACK_SIZE=65536
  -sENVIRONMENT=web
  -sDYNAMIC_EXECUTION=0        # no eval: the policy allows none
  -sINITIAL_MEMORY=33554432    # every array of the run, set aside at start
  -sALLOW_MEMORY_GROWTH=0
  -sEXIT_RUNTIME=0             # the page stays for the next file
  -sEXPORTED_RUNTIME_METHODS=ccall,FS,UTF8ToString
  -sEXPORTED_FUNCTIONS=_main,_TintwellOpen,_TintwellOpenPlace,_TintwellOpenInPlace,_TintwellKeyCode,_TintwellRoute,_TintwellPlaceCount,_TintwellPlace,_TintwellKind,_TintwellEndKey,_TintwellSaved,_TintwellRunDirectory,_TintwellImageSize,_TintwellChangeCount,_TintwellChangeChunk,_TintwellChangeBytes
)
target_link_options(tintwell PRIVATE ${TINTWELL_WEB_FLAGS})
target_compile_options(tintwell PRIVATE -fno-exceptions)
set_target_properties(tintwell PROPERTIES SUFFIX ".js")

set(TINTWELL_PAGE ${CMAKE_BINARY_DIR}/tintwell.html)
add_custom_command(
  OUTPUT ${TINTWELL_PAGE}
  COMMAND node ${CMAKE_CURRENT_LIST_DIR}/make_page.mjs ${CMAKE_CURRENT_LIST_DIR}/page.html
          ${CMAKE_CURRENT_LIST_DIR}/page.js $<TARGET_FILE:tintwell>
          $<TARGET_FILE_DIR:tintwell>/tintwell.wasm ${TINTWELL_PAGE}
  DEPENDS tintwell ${CMAKE_CURRENT_LIST_DIR}/make_page.mjs ${CMAKE_CURRENT_LIST_DIR}/page.html
          ${CMAKE_CURRENT_LIST_DIR}/page.js
  COMMENT "Making tintwell.html"
  VERBATIM)
add_custom_target(tintwell_page ALL DEPENDS ${TINTWELL_PAGE})
