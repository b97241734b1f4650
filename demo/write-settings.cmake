# Writes the installer's settings header with the SHA-256 digests of the demo archives in
# DATA. configure_file leaves an unchanged header alone, so nothing is rebuilt for nothing.
foreach(pair UNZDLL:UnzDll.zip ZIPDLL:ZipDll.zip KORVANEUPDATE:KorvaneUpdate.zip KORVANE:Korvane.zip)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 key)
  list(GET pair 1 name)
  file(SHA256 "${DATA}/${name}" KORV_SHA256_${key})
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
