; The Windows installer (makensis of Debian's nsis package; scripts/package passes the defines).
;   VERSION        x.y.z
;   SOURCE         the program folder to install (quorvel.exe, quorvel-cli.exe, ONNX Runtime, ...)
;   FILES          an .nsh of File lines, one for each file of SOURCE
;   UNFILES        an .nsh of the Delete lines that remove those files again
;   ICON           the program's icon (.ico)
;   OUTFILE        the installer to write
; Per-user by default (%LOCALAPPDATA%\Programs\Quorvel, no administrator rights); per-machine
; (Program Files) with /AllUsers. Silent with /S. The uninstaller removes what was installed and
; leaves the user's settings (HKCU\Software\Quorvel), models and splats alone.
; 64-bit, like the program: it runs on x64 Windows only.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Quorvel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"
!define PROGID "Quorvel.File"
; The Microsoft pages of the two runtimes a Windows machine must have.
!define VCREDIST_URL "https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quorvel"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvel.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString VcRuntimeMissing ${LANG_ENGLISH} "The Microsoft Visual C++ 2015-2022 Redistributable (x64) is not installed. Quorvel needs it to convert photos. Download it from:$\r$\n${VCREDIST_URL}"
LangString VcRuntimeMissing ${LANG_JAPANESE} "Microsoft Visual C++ 2015-2022 再頒布可能パッケージ (x64) がインストールされていません。写真の変換に必要です。次の場所からダウンロードしてください:$\r$\n${VCREDIST_URL}"
LangString WebView2Missing ${LANG_ENGLISH} "The Microsoft Edge WebView2 Runtime is not installed. Quorvel needs it for the viewer. Download it from:$\r$\n${WEBVIEW2_URL}"
LangString WebView2Missing ${LANG_JAPANESE} "Microsoft Edge WebView2 ランタイムがインストールされていません。ビューアーに必要です。次の場所からダウンロードしてください:$\r$\n${WEBVIEW2_URL}"

Var AllUsers

; /AllUsers: per-machine, into Program Files, registered for every user. Without administrator
; rights the installer asks for them (UAC) by starting itself again elevated.
!macro SelectContext un
Function ${un}SelectContext
  StrCpy $AllUsers 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${EndIf}
  SetRegView 64
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $R2
    ${If} $R2 != "Admin"
      ExecShell "runas" "$EXEPATH" "$R0"
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd
!macroend
!insertmacro SelectContext ""
!insertmacro SelectContext "un."

Function .onInit
  Call SelectContext
  ${If} $AllUsers == 1
    StrCpy $INSTDIR "$PROGRAMFILES64\Quorvel"
  ${EndIf}
FunctionEnd

Function un.onInit
  Call un.SelectContext
FunctionEnd

; Each runtime that is missing is named with its download page; the installation goes on.
Function CheckRuntimes
  ClearErrors
  ReadRegDWORD $R0 HKLM "SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64" "Installed"
  ${If} ${Errors}
  ${OrIf} $R0 != 1
    DetailPrint "$(VcRuntimeMissing)"
    MessageBox MB_OK|MB_ICONINFORMATION "$(VcRuntimeMissing)" /SD IDOK
  ${EndIf}
  ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    DetailPrint "$(WebView2Missing)"
    MessageBox MB_OK|MB_ICONINFORMATION "$(WebView2Missing)" /SD IDOK
  ${EndIf}
FunctionEnd

!macro OpenWith ext
  WriteRegStr SHCTX "Software\Classes\Applications\quorvel.exe\SupportedTypes" "${ext}" ""
  WriteRegStr SHCTX "Software\Classes\${ext}\OpenWithProgids" "${PROGID}" ""
!macroend
!macro RemoveOpenWith ext
  DeleteRegValue SHCTX "Software\Classes\${ext}\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty SHCTX "Software\Classes\${ext}\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\${ext}"
!macroend

Section "Quorvel"
  Call CheckRuntimes
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Quorvel.lnk" "$INSTDIR\quorvel.exe"

  ; "Open with": offered for the splat and image types, never made their default.
  WriteRegStr SHCTX "Software\Classes\Applications\quorvel.exe" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr SHCTX "Software\Classes\Applications\quorvel.exe\DefaultIcon" "" "$INSTDIR\quorvel.exe,0"
  WriteRegStr SHCTX "Software\Classes\Applications\quorvel.exe\shell\open\command" "" '"$INSTDIR\quorvel.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "${PRODUCT}"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\quorvel.exe,0"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\quorvel.exe" "%1"'
  !insertmacro OpenWith ".ply"
  !insertmacro OpenWith ".splat"
  !insertmacro OpenWith ".spz"
  !insertmacro OpenWith ".ksplat"
  !insertmacro OpenWith ".sog"
  !insertmacro OpenWith ".jpg"
  !insertmacro OpenWith ".jpeg"
  !insertmacro OpenWith ".png"
  !insertmacro OpenWith ".bmp"
  !insertmacro OpenWith ".tif"
  !insertmacro OpenWith ".tiff"

  ; Apps & Features.
  StrCpy $R0 ""
  ${If} $AllUsers == 1
    StrCpy $R0 " /AllUsers"
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"$R0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S$R0'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R1 $R2 $R3
  IntFmt $R1 "0x%08X" $R1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $R1
SectionEnd

Section "Uninstall"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quorvel.lnk"
  DeleteRegKey SHCTX "Software\Classes\Applications\quorvel.exe"
  DeleteRegKey SHCTX "Software\Classes\${PROGID}"
  !insertmacro RemoveOpenWith ".ply"
  !insertmacro RemoveOpenWith ".splat"
  !insertmacro RemoveOpenWith ".spz"
  !insertmacro RemoveOpenWith ".ksplat"
  !insertmacro RemoveOpenWith ".sog"
  !insertmacro RemoveOpenWith ".jpg"
  !insertmacro RemoveOpenWith ".jpeg"
  !insertmacro RemoveOpenWith ".png"
  !insertmacro RemoveOpenWith ".bmp"
  !insertmacro RemoveOpenWith ".tif"
  !insertmacro RemoveOpenWith ".tiff"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
