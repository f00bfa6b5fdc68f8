# Writes the bundle's editor manifest.json: when the page was built, from
# which source revision, and one SHA-256 over the page's files (each file's
# relative path and digest, in path order), so diagnostics can tell which
# page a bundle carries.
# cmake -DUI_SOURCE=<editor/ui> -DUI_BUNDLE=<bundle ui folder> -DSOURCE_DIR=<tree> -P ui_manifest.cmake
file(GLOB_RECURSE files RELATIVE ${UI_SOURCE} ${UI_SOURCE}/*)
list(REMOVE_ITEM files manifest.json)
list(SORT files)
set(listing "")
foreach(rel ${files})
  file(SHA256 ${UI_SOURCE}/${rel} digest)
  string(APPEND listing "${rel}\n${digest}\n")
endforeach()
string(SHA256 sha256 "${listing}")
string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%SZ" UTC)
set(revision "unknown")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(revision ${out})
  endif()
endif()
file(WRITE ${UI_BUNDLE}/manifest.json
"{\n  \"name\": \"orvane-editor\",\n  \"entry\": \"index.html\",\n  \"buildTime\": \"${build_time}\",\n  \"sourceRevision\": \"${revision}\",\n  \"sha256\": \"${sha256}\"\n}\n")
