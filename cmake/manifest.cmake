# SPDX-License-Identifier: GPL-2.0-or-later
# The manifest that OBS 32 and later read from a module's data folder
# (manifest.json): its plug-in manager lists the module under the display name
# and keeps its id and version. QEL_MANIFEST names the generated file.
function(qel_json_string out text)
	string(REPLACE "\\" "\\\\" text "${text}")
	string(REPLACE "\"" "\\\"" text "${text}")
	string(REPLACE "\n" " " text "${text}")
	set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(_value_display_name "${QEL_DISPLAY_NAME}")
set(_value_id "${QEL_MANIFEST_ID}")
set(_value_name "${QEL_MODULE_ID}")
set(_value_version "${PROJECT_VERSION}")
set(_value_description "${QEL_DESCRIPTION}")
set(_value_long_description "${QEL_LONG_DESCRIPTION}")
set(_qel_manifest "{}")
foreach(_key display_name id name version description long_description)
	qel_json_string(_json "${_value_${_key}}")
	string(JSON _qel_manifest SET "${_qel_manifest}" ${_key} "${_json}")
endforeach()
qel_json_string(_json "${QEL_AUTHOR}")
string(JSON _qel_manifest SET "${_qel_manifest}" authors "[${_json}]")
# No banner or icon of its own; no web address to link to yet.
string(JSON _qel_manifest SET "${_qel_manifest}" has_banner false)
string(JSON _qel_manifest SET "${_qel_manifest}" has_icon false)

set(QEL_MANIFEST ${PROJECT_BINARY_DIR}/manifest.json)
# Rewritten only when it changes.
file(WRITE ${PROJECT_BINARY_DIR}/manifest.json.new "${_qel_manifest}\n")
configure_file(${PROJECT_BINARY_DIR}/manifest.json.new ${QEL_MANIFEST} COPYONLY)
