; Zemrak Bot's Windows installer (NSIS, Unicode). Built by
; scripts/windows-package.sh with makensis:
;   makensis -DVERSION=19.0.0 -DSOURCE=<package folder> -DOUTPUT=<setup.exe> -DFILES=<files.nsh> installer.nsi
; A per-user install into %LOCALAPPDATA%\Programs\Zemrak Bot: the program's
; folder is its app folder (settings, session, token cache, journals), so
; it must stay writable without administrator rights. The uninstaller
; removes what the installer put there and keeps what the program wrote.
Unicode true
; The programs are 64-bit; so is the installer (it also runs where only 64-bit Windows programs can).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

Name "Zemrak Bot"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\Zemrak Bot"
InstallDirRegKey HKCU "Software\Zemrak Bot" "InstallLocation"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZemrakBot"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Zemrak Bot"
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

; Only the installed files (the list the build made); config.json, the
; journals, the token cache, the settings and the window's form memory stay.
Section "Uninstall"
  SetShellVarContext current
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Zemrak Bot\Zemrak Bot.lnk"
  Delete "$SMPROGRAMS\Zemrak Bot\Uninstall Zemrak Bot.lnk"
  RMDir "$SMPROGRAMS\Zemrak Bot"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Zemrak Bot"
SectionEnd
