; Varnel's Windows setup: installs the programs for every user of the machine into
; Program Files\Varnel, with a Start-menu entry and an entry in the list of installed programs.
;
; makensis -DVERSION=X.Y.Z -DSTAGE=<folder with varnel.exe, varnel_helper.exe, WebView2Loader.dll,
;          uninstall.exe (uninstall.nsi), wizard.bmp and header.bmp (draw_pictures.py)>
;          -DICON=<varnel.ico> -DOUTFILE=<setup.exe> varnel.nsi
;
; A newer version replaces the installed one in place (one entry), the same version repairs it,
; an older one is refused. Before a file is replaced, every Varnel started from the install folder
; must have ended (about 15 s at most); else the setup says so and ends with nothing changed.
; The new files are then written beside the old ones and only put in their places when all of
; them are written: a file that cannot be written or put in place leaves the old install as it was.
;
; Exit codes: 0 done, 1 cancelled by the user, 2 a newer Varnel is installed, 3 Varnel kept
; running, 4 a file could not be written or put in place (in 2, 3 and 4 nothing was changed).

!ifndef VERSION | STAGE | ICON | OUTFILE
  !error "VERSION, STAGE, ICON and OUTFILE must be defined"
!endif
!define PICTURES "${STAGE}"
!define WAIT_GIVE_UP "Cancel ends this setup and changes nothing."

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; No build time in the package: installed files get the time of their install.
SetDateSave off
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "${__FILEDIR__}/common.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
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

!define MUI_ICON "${ICON}"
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

!insertmacro MUI_LANGUAGE "English"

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

; Writes the file NAME of the stage as NAME.new in the install folder. A write that fails stops
; the setup (AllowSkipFiles off), and .onInstFailed removes what was written.
!macro WRITE_BESIDE name
  Delete "$INSTDIR\${name}.new"
  File "/oname=${name}.new" "${STAGE}/${name}"
!macroend

; Puts NAME.new in NAME's place, the old NAME kept as NAME.old, and counts it in $R9. When that
; fails, the old NAME goes back and the section goes on at "undo".
!macro PUT_IN_PLACE name
  ClearErrors
  Delete "$INSTDIR\${name}.old"
  StrCpy $R8 0
  ${If} ${FileExists} "$INSTDIR\${name}"
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
    StrCpy $R8 1
  ${EndIf}
  ${If} ${Errors}
    Goto undo
  ${EndIf}
  Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
  ${If} ${Errors}
    ${If} $R8 == 1
      Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
    ${EndIf}
    Goto undo
  ${EndIf}
  IntOp $R9 $R9 + 1
!macroend

; Undoes PUT_IN_PLACE of the file NAME, the COUNTth put in place, when it was done: the new file
; goes, the old one (if there was one) comes back.
!macro TAKE_BACK name count
  ${If} $R9 >= ${count}
    Delete "$INSTDIR\${name}"
    ${If} ${FileExists} "$INSTDIR\${name}.old"
      Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
    ${EndIf}
  ${EndIf}
!macroend

!macro FOR_EACH_FILE macro
  !insertmacro ${macro} "varnel.exe"
  !insertmacro ${macro} "varnel_helper.exe"
  !insertmacro ${macro} "WebView2Loader.dll"
  !insertmacro ${macro} "uninstall.exe"
!macroend

!macro DELETE_NEW name
  Delete "$INSTDIR\${name}.new"
!macroend
!macro DELETE_OLD name
  Delete "$INSTDIR\${name}.old"
!macroend

Function .onInstFailed
  !insertmacro FOR_EACH_FILE DELETE_NEW
  MessageBox MB_OK|MB_ICONSTOP "A file of Varnel could not be written or put in place. Nothing was changed." /SD IDOK
  SetErrorLevel ${EXIT_FILE_FAILED}
FunctionEnd

Section "Varnel"
  Call WaitForVarnel
  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro FOR_EACH_FILE WRITE_BESIDE
  StrCpy $R9 0
  !insertmacro FOR_EACH_FILE PUT_IN_PLACE
  Goto placed
  undo:
    !insertmacro TAKE_BACK "varnel.exe" 1
    !insertmacro TAKE_BACK "varnel_helper.exe" 2
    !insertmacro TAKE_BACK "WebView2Loader.dll" 3
    !insertmacro TAKE_BACK "uninstall.exe" 4
    Abort
  placed:
  ; An old file that a program started since the wait still holds stays until the next setup or
  ; the uninstaller removes it.
  !insertmacro FOR_EACH_FILE DELETE_OLD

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
