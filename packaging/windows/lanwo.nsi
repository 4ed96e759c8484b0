; The Windows installer of 岚沃公众号上传 (NSIS 3, Unicode, 64-bit).
;
; scripts/package-windows.sh fills it in from the command line:
;   makensis -INPUTCHARSET UTF8 -DVERSION=2.7.0 -DVERSION4=2.7.0.0 -DEXE=/path/lanwo.exe \
;            -DOUTFILE=/path/lanwo-setup-2.7.0.exe packaging/windows/lanwo.nsi
;
; A per-user install: no administrator rights, the program in
; %LOCALAPPDATA%\Programs\lanwo (or the folder given with /D=), shortcuts in the user's Start
; menu and on the desktop, the uninstall entry under HKCU. Silent with /S.
;
; The program keeps its data in <install folder>\data (or, when the install folder is not
; writable, in %LOCALAPPDATA%\lanwo): the accounts, the browser profiles with their logins,
; the ledger of what was published. The uninstaller deletes exactly the files, shortcuts and
; registry values the installer made and nothing else, so that data survives an uninstall
; and a reinstall finds it again; the install folder goes only when nothing is left in it.

!ifndef VERSION | VERSION4 | EXE | OUTFILE
  !error "VERSION, VERSION4, EXE and OUTFILE must be defined (scripts/package-windows.sh)"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "岚沃公众号上传"
!define PUBLISHER "岚沃"
!define APP_EXE "lanwo.exe"
!define UNINSTALLER "uninstall.exe"
; The Add/Remove Programs entry; it also remembers the folder for the next install.
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\lanwo"
!define START_DIR "$SMPROGRAMS\${PRODUCT}"
!define START_LINK "${START_DIR}\${PRODUCT}.lnk"
!define START_UNINST_LINK "${START_DIR}\卸载 ${PRODUCT}.lnk"
!define DESKTOP_LINK "$DESKTOP\${PRODUCT}.lnk"

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} 安装"
UninstallCaption "卸载 ${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\lanwo"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel user
ManifestDPIAware true
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"
!include "FileFunc.nsh"

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "将在这台电脑上安装 ${PRODUCT} ${VERSION}。$\r$\n$\r$\n只为当前用户安装，不需要管理员权限。程序的数据（账号、浏览器登录、发布记录）保存在安装目录下的 data 文件夹里，卸载时会保留。$\r$\n$\r$\n点击「下一步」继续。"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "现在运行 ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "将从这台电脑上卸载 ${PRODUCT}（程序文件、开始菜单和桌面快捷方式）。$\r$\n安装目录下的 data 文件夹（账号、浏览器登录、发布记录）会保留；确实不再需要时可以手动删除。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${PUBLISHER}"

Function .onInit
  SetShellVarContext current
  ${IfNot} ${AtLeastBuild} 10240
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} 需要 64 位的 Windows 10 或更新的系统。" /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; A running lanwo.exe cannot be replaced: NSIS then offers to retry once it is closed.
  File "/oname=${APP_EXE}" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; Shortcuts start in the install folder (SetOutPath above).
  CreateDirectory "${START_DIR}"
  CreateShortcut "${START_LINK}" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  CreateShortcut "${START_UNINST_LINK}" "$INSTDIR\${UNINSTALLER}" "" "$INSTDIR\${UNINSTALLER}" 0
  CreateShortcut "${DESKTOP_LINK}" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ; The program's own files only (not the data folder), in KB.
  ${GetSize} "$INSTDIR" "/M=${APP_EXE} /S=0K /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR" "/M=${UNINSTALLER} /S=0K /G=0" $3 $1 $2
  IntOp $0 $0 + $3
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  ; The program must not be running: its file cannot be removed while it is.
  retry:
  ClearErrors
  Delete "$INSTDIR\${APP_EXE}"
  ${If} ${FileExists} "$INSTDIR\${APP_EXE}"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "无法删除 $INSTDIR\${APP_EXE}。$\r$\n请先关闭 ${PRODUCT}，再点「重试」。" /SD IDCANCEL IDRETRY retry
    Abort "${PRODUCT} 正在运行，卸载已取消。"
  ${EndIf}

  Delete "${START_LINK}"
  Delete "${START_UNINST_LINK}"
  RMDir "${START_DIR}"
  Delete "${DESKTOP_LINK}"
  DeleteRegKey HKCU "${UNINST_KEY}"

  Delete "$INSTDIR\${UNINSTALLER}"
  ; Never recursive: the data folder, and whatever else the user put here, stays.
  RMDir "$INSTDIR"
SectionEnd
