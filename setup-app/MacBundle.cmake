# macOS only, included by CMakeLists.txt: the bundle's icon, drawn from the
# mark, and its ad-hoc signature. Distribution signing and notarization are
# scripts/package-macos.sh's.
find_program(TARN_ICONUTIL iconutil REQUIRED)
find_program(TARN_CODESIGN codesign REQUIRED)

# AppIcon.icns from an .iconset of every size Finder and the Dock ask for.
set(iconset "${CMAKE_CURRENT_BINARY_DIR}/AppIcon.iconset")
set(icon_commands "")
foreach(size 16 32 128 256 512)
  math(EXPR double "${size} * 2")
  list(APPEND icon_commands
    COMMAND ${TARN_RSVG_CONVERT} --width ${size} --height ${size}
            --output "${iconset}/icon_${size}x${size}.png" "${CMAKE_CURRENT_SOURCE_DIR}/ui/mark.svg"
    COMMAND ${TARN_RSVG_CONVERT} --width ${double} --height ${double}
            --output "${iconset}/icon_${size}x${size}@2x.png" "${CMAKE_CURRENT_SOURCE_DIR}/ui/mark.svg")
endforeach()
add_custom_command(OUTPUT "${bundle_resources}/AppIcon.icns"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${iconset}" "${bundle_resources}"
  ${icon_commands}
  COMMAND ${TARN_ICONUTIL} --convert icns --output "${bundle_resources}/AppIcon.icns" "${iconset}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/ui/mark.svg"
  COMMENT "Drawing AppIcon.icns"
  VERBATIM)
list(APPEND bundle_outputs "${bundle_resources}/AppIcon.icns")

# Ad hoc, with the hardened runtime: inside out, the updater first, then the
# bundle, which seals everything in it. Run again whenever anything inside
# changes, the Info.plist among it. The updater is named explicitly: codesign
# would otherwise take its file name for its identifier.
set(signed_stamp "${CMAKE_CURRENT_BINARY_DIR}/bundle-signed.stamp")
add_custom_command(OUTPUT "${signed_stamp}"
  COMMAND ${TARN_CODESIGN} --force --sign - --options runtime --identifier com.tarnworks.preview-setup.tarn-updater
          "${bundle_macos}/tarn-updater"
  COMMAND ${TARN_CODESIGN} --force --sign - --options runtime "${TARN_SETUP_BUNDLE}"
  COMMAND ${CMAKE_COMMAND} -E touch "${signed_stamp}"
  DEPENDS tarn-preview-setup ${bundle_outputs} "${TARN_SETUP_INFO_PLIST}"
  COMMENT "Signing Tarn Preview Setup.app ad hoc"
  VERBATIM)
add_custom_target(setup-app-signed ALL DEPENDS "${signed_stamp}")
