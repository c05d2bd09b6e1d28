; Varnel's Windows setup: installs the programs for every user of the machine into
; Program Files\Varnel, with a Start-menu entry and an entry in the list of installed programs.
;
; makensis -DVERSION=X.Y.Z -DSTAGE=<folder with varnel.exe, varnel_helper.exe, WebView2Loader.dll>
;          -DICON=<varnel.ico> -DOUTFILE=<setup.exe> varnel.nsi
;
; A newer version replaces the installed one in place (one entry), the same version repairs it,
; an older one is refused. Before a file is replaced, every Varnel started from the install folder
; must have ended (about 15 s at most); else the setup says so and ends with nothing changed.
;
; Exit codes: 0 done, 1 cancelled by the user, 2 a newer Varnel is installed (nothing changed),
; 3 Varnel kept running (nothing changed).

!ifndef VERSION | STAGE | ICON | OUTFILE
  !error "VERSION, STAGE, ICON and OUTFILE must be defined"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; No build time in the package: installed files get the time of their install.
SetDateSave off
RequestExecutionLevel admin
ManifestDPIAware true

!define PRODUCT "Varnel"
!define PUBLISHER "quilmere"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnel"
!define EXIT_NEWER_INSTALLED 2
!define EXIT_VARNEL_RUNNING 3
; 100 ms steps of the wait for a running Varnel.
!define WAIT_STEPS 150

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; A file that cannot be written stops the setup; it is never passed over.
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

Var InstalledVersion
Var InstalledFolder

; An installed Varnel is replaced where it is: no folder to choose.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderWhenInstalled
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run Varnel"
!define MUI_FINISHPAGE_RUN_FUNCTION RunVarnelAsDesktopUser
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; $1 = 1 when the file $0 exists and cannot be opened for writing: a running program's own
; file, or a library a running program has loaded.
!macro FILE_IN_USE un
Function ${un}FileInUse
  StrCpy $1 0
  ${If} ${FileExists} "$0"
    ClearErrors
    FileOpen $2 "$0" a
    ${If} ${Errors}
      StrCpy $1 1
    ${Else}
      FileClose $2
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro FILE_IN_USE ""
!insertmacro FILE_IN_USE "un."

!macro CHECK_FILE un name
  StrCpy $0 "$INSTDIR\${name}"
  Call ${un}FileInUse
  StrCmp $1 1 busy
!macroend

; Returns once no file of the install folder is in use. Waits up to WAIT_STEPS × 100 ms for the
; programs to end; past that the user may retry, else (and always in silent mode) the setup
; ends with EXIT_VARNEL_RUNNING before anything was changed.
!macro WAIT_FOR_VARNEL un
Function ${un}WaitForVarnel
  StrCpy $3 0
  check:
    !insertmacro CHECK_FILE "${un}" "varnel.exe"
    !insertmacro CHECK_FILE "${un}" "varnel_helper.exe"
    !insertmacro CHECK_FILE "${un}" "WebView2Loader.dll"
    Return
  busy:
    ${If} $3 == 0
      DetailPrint "Waiting for Varnel to end..."
    ${EndIf}
    ${If} $3 < ${WAIT_STEPS}
      IntOp $3 $3 + 1
      Sleep 100
      Goto check
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Varnel is still running. Close Varnel, then choose Retry. Cancel ends this setup and changes nothing." /SD IDCANCEL IDRETRY again
    SetErrorLevel ${EXIT_VARNEL_RUNNING}
    Quit
  again:
    StrCpy $3 0
    Goto check
FunctionEnd
!macroend
!insertmacro WAIT_FOR_VARNEL ""
!insertmacro WAIT_FOR_VARNEL "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ReadRegStr $InstalledVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $InstalledFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $InstalledVersion != ""
    ${VersionCompare} "$InstalledVersion" "${VERSION}" $0
    ${If} $0 == 1
      MessageBox MB_OK|MB_ICONSTOP "Varnel $InstalledVersion is installed, which is newer than this setup's version ${VERSION}. Nothing was changed. To install ${VERSION}, uninstall Varnel first." /SD IDOK
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
    ${EndIf}
  ${EndIf}
  ${If} $InstalledFolder != ""
    StrCpy $INSTDIR "$InstalledFolder"
  ${EndIf}
FunctionEnd

Function SkipFolderWhenInstalled
  ${If} $InstalledFolder != ""
    Abort
  ${EndIf}
FunctionEnd

; The setup runs with administrator rights, and a program it starts itself would too. The shell
; (explorer, running as the desktop user) starts Varnel instead, with the user's own rights.
Function RunVarnelAsDesktopUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\varnel.exe"'
FunctionEnd

Section "Varnel"
  Call WaitForVarnel
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${STAGE}/varnel.exe"
  File "${STAGE}/varnel_helper.exe"
  File "${STAGE}/WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Varnel.lnk" "$INSTDIR\varnel.exe" "" "$INSTDIR\varnel.exe" 0

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varnel.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  Call un.WaitForVarnel
  Delete "$SMPROGRAMS\Varnel.lnk"
  Delete "$INSTDIR\varnel.exe"
  Delete "$INSTDIR\varnel_helper.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
