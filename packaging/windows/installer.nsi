; Zemrak Bot's Windows installer (NSIS, Unicode). Built by
; scripts/windows-package.sh with makensis:
;   makensis -DVERSION=19.0.0 -DSOURCE=<package folder> -DOUTPUT=<setup.exe> -DFILES=<files.nsh> installer.nsi
; A per-user install into %LOCALAPPDATA%\Programs\Zemrak Bot: the program's
; folder is its app folder (settings, session, token cache, journals, logs),
; so it must stay writable without administrator rights. The uninstaller
; removes what the installer put there; what the program wrote stays unless
; the operator ticks its removal. Chinese first, English for other systems.
Unicode true
; The programs are 64-bit; so is the installer (it also runs where only 64-bit Windows programs can).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

Name "Zemrak Bot"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\Zemrak Bot"
InstallDirRegKey HKCU "Software\Zemrak Bot" "InstallLocation"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZemrakBot"

!define MUI_DIRECTORYPAGE_TEXT_TOP "$(DataFolderText)"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\zemrak.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunProgramText)"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(KeptDataText)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString DataFolderText ${LANG_SIMPCHINESE} "程序和它的数据（config.json 中的浏览器会话、交易记录、设置、日志）都放在这个文件夹。请选一个只有你能写入的文件夹；装在你无法写入或其他用户也能写入的文件夹（如 Program Files）时，数据改放在 %LOCALAPPDATA%\Zemrak Bot。"
LangString DataFolderText ${LANG_ENGLISH} "The program and its data (the browser session in config.json, the trade journals, the settings, the logs) go to this folder. Choose one only you can write: installed where you cannot write or other users may (such as Program Files), the data goes to %LOCALAPPDATA%\Zemrak Bot instead."
LangString RunProgramText ${LANG_SIMPCHINESE} "运行 Zemrak Bot"
LangString RunProgramText ${LANG_ENGLISH} "Run Zemrak Bot"
LangString ProgramSection ${LANG_SIMPCHINESE} "Zemrak Bot 程序"
LangString ProgramSection ${LANG_ENGLISH} "Zemrak Bot program"
LangString DesktopSection ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString DesktopSection ${LANG_ENGLISH} "Desktop shortcut"
LangString KeptDataText ${LANG_SIMPCHINESE} "卸载只删除安装的程序文件。程序文件夹中的 config.json（浏览器会话）、交易记录、设置和日志默认保留；如需一并删除，请在下一页勾选。"
LangString KeptDataText ${LANG_ENGLISH} "Uninstalling removes the installed program files. config.json (the browser session), the trade journals, the settings and the logs in the program's folder are kept unless you tick their removal on the next page."
LangString DataSection ${LANG_SIMPCHINESE} "同时删除全部数据"
LangString DataSection ${LANG_ENGLISH} "Also remove all data"

Section "$(ProgramSection)"
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Zemrak Bot"
  CreateShortcut "$SMPROGRAMS\Zemrak Bot\Zemrak Bot.lnk" "$INSTDIR\zemrak.exe"
  CreateShortcut "$SMPROGRAMS\Zemrak Bot\Uninstall Zemrak Bot.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\Zemrak Bot" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Zemrak Bot"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Zemrak Bot"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zemrak.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "$(DesktopSection)"
  SetShellVarContext current
  CreateShortcut "$DESKTOP\Zemrak Bot.lnk" "$INSTDIR\zemrak.exe"
SectionEnd

; Only the installed files (the list the build made).
Section "un.$(ProgramSection)"
  SectionIn RO
  SetShellVarContext current
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Zemrak Bot\Zemrak Bot.lnk"
  Delete "$SMPROGRAMS\Zemrak Bot\Uninstall Zemrak Bot.lnk"
  Delete "$DESKTOP\Zemrak Bot.lnk"
  RMDir "$SMPROGRAMS\Zemrak Bot"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Zemrak Bot"
SectionEnd

; Unticked unless the operator ticks it (and never with /S): only the files
; the program writes, by name, so a folder chosen for more keeps the rest.
Section /o "un.$(DataSection)"
  Delete "$INSTDIR\config.json"
  Delete "$INSTDIR\.config.json.tmp.*"
  Delete "$INSTDIR\zemrak_settings.json"
  Delete "$INSTDIR\tokens_cache.json"
  Delete "$INSTDIR\.tokens_cache.json.tmp.*"
  Delete "$INSTDIR\zemrak_window.ini"
  Delete "$INSTDIR\journal_*.csv"
  Delete "$INSTDIR\run_*.lock"
  Delete "$INSTDIR\run_*.stop"
  Delete "$INSTDIR\logs\zemrak-*.log"
  RMDir "$INSTDIR\logs"
SectionEnd

; Last: the folder goes only when nothing is left in it.
Section "-un.Folder"
  RMDir "$INSTDIR"
SectionEnd
