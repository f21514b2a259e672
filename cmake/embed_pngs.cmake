# Writes a C++ file holding PNG files as byte arrays, for the window's icon:
#   cmake -DOUT=icon_data.cpp -DPNGS="a.png;b.png" -P embed_pngs.cmake
set(arrays "")
set(entries "")
set(i 0)
foreach(png IN LISTS PNGS)
  file(READ ${png} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char png${i}[] = {\n${bytes}};\n")
  string(APPEND entries "    {png${i}, sizeof png${i}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Made by cmake/embed_pngs.cmake from the icon's PNGs.\n"
  "#include \"window_icon.h\"\n\nnamespace sheafly {\nnamespace {\n${arrays}}  // namespace\n\n"
  "std::span<const IconPng> window_icon_pngs() {\n  static const IconPng pngs[] = {\n${entries}  };\n"
  "  return pngs;\n}\n\n}  // namespace sheafly\n")
file(RENAME ${OUT}.tmp ${OUT})
