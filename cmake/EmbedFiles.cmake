# Writes OUT, a C++ file holding the files under BASE named in FILES (a
# comma-separated list of paths relative to BASE) as byte arrays, with their
# request paths and content types. Run as cmake -P at build time.

set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_svg "image/svg+xml")
set(types_png "image/png")

string(REPLACE "," ";" FILES "${FILES}")
set(arrays "")
set(table "")
set(n 0)
foreach(name IN LISTS FILES)
  file(READ "${BASE}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  get_filename_component(ext "${name}" LAST_EXT)
  string(SUBSTRING "${ext}" 1 -1 ext)
  set(type "${types_${ext}}")
  if(NOT type)
    message(FATAL_ERROR "no content type for ${name}")
  endif()
  set(path "/${name}")
  if(name STREQUAL "index.html")
    set(path "/")
  endif()
  string(APPEND arrays "const unsigned char asset${n}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${path}\", \"${type}\", asset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()

file(WRITE "${OUT}.tmp" "// Made at build time from the page's files; not edited by hand.
#include \"web/web_assets.h\"

namespace xk83t_host {

namespace {

${arrays}
const WebAsset assets[] = {
${table}};

}  // namespace

const WebAsset* find_web_asset(const std::string& path)
{
    for (const WebAsset& a : assets)
        if (path == a.path)
            return &a;
    return nullptr;
}

}  // namespace xk83t_host
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
