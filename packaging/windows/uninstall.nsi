; Varnel's uninstaller, installed by the setup as uninstall.exe beside the programs:
;
; makensis -DVERSION=X.Y.Z -DPICTURES=<folder with wizard.bmp and header.bmp (draw_pictures.py)>
;          -DICON=<varnel.ico> -DOUTFILE=<uninstall.exe> uninstall.nsi
;
; The uninstaller a user starts (from the list of installed programs, or `uninstall.exe /S`) ends
; when the uninstall has ended, with its outcome as exit code: 0 Varnel was removed, 1 cancelled
; by the user, 3 Varnel kept running, 4 a file could not be removed (in 1 and 3 nothing was
; removed; in 4 the entry in the list of installed programs stays, to try again).
;
; A program cannot remove its own file while it runs. So the uninstaller started in the install
; folder copies itself to a temporary folder and runs the copy with /REMOVE=<install folder>: the
; copy shows the pages and removes Varnel, while the first one waits for it and ends with its exit
; code. After a removal the copy runs once more, with /TIDY=<install folder>, which removes
; uninstall.exe and the folder as soon as the first one has ended (within a moment).
; It is an installer-type NSIS program: NSIS's own uninstaller starts such a copy too, but ends at
; once with exit code 0, whatever the copy then does.

!ifndef VERSION | PICTURES | ICON | OUTFILE
  !error "VERSION, PICTURES, ICON and OUTFILE must be defined"
!endif
!define WAIT_GIVE_UP "Cancel ends the uninstall and removes nothing."

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
SetDateSave off
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${__FILEDIR__}/common.nsh"

Name "${PRODUCT}"
Caption "${PRODUCT} Uninstall"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
InstallButtonText "Uninstall"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Uninstall"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Are you sure you want to quit? Varnel stays installed."

!define MUI_WELCOMEPAGE_TITLE "Uninstall Varnel"
!define MUI_WELCOMEPAGE_TEXT "Varnel will be removed from this computer, from the folder$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\nWhat Varnel keeps in each user's own folders (downloads, the log) stays.$\r$\n$\r$\nClick Uninstall to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "Uninstalling"
!define MUI_PAGE_HEADER_SUBTEXT "Please wait while Varnel is being removed."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Uninstall complete"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Varnel was removed."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Uninstall stopped"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "Varnel was not removed completely."
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Varnel was removed"
!define MUI_FINISHPAGE_TEXT "Varnel was removed from this computer.$\r$\n$\r$\nClick Finish to close."
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

Var Folder

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVE=" $Folder
  ${IfNot} ${Errors}
    ; The copy: the pages and the section remove Varnel from that folder.
    StrCpy $INSTDIR $Folder
    Return
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/TIDY=" $Folder
  ${IfNot} ${Errors}
    Call Tidy
    Quit
  ${EndIf}
  Call RunCopy
  Quit
FunctionEnd

; Runs a copy of this program on the install folder (this program's own), waits for it and takes
; its exit code; after a removal, starts the copy once more to remove this file.
Function RunCopy
  InitPluginsDir
  StrCpy $R1 "$PLUGINSDIR\uninstall.exe"
  ClearErrors
  CopyFiles /SILENT "$EXEPATH" "$R1"
  ${IfNot} ${Errors}
    StrCpy $R2 ""
    ${If} ${Silent}
      StrCpy $R2 "/S "
    ${EndIf}
    ExecWait '"$R1" $R2/REMOVE="$EXEDIR"' $R3
  ${EndIf}
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "The uninstall could not be started from a temporary folder ($TEMP). Nothing was removed." /SD IDOK
    SetErrorLevel ${EXIT_FILE_FAILED}
    Return
  ${EndIf}
  ${If} $R3 == 0
    Exec '"$R1" /S /TIDY="$EXEDIR"'
  ${EndIf}
  SetErrorLevel $R3
FunctionEnd

; Removes $Folder\uninstall.exe as soon as the uninstaller that runs from it has ended (it ends a
; moment after starting this; 30 s at most), then the folder if nothing else is left in it.
Function Tidy
  ${For} $R1 1 300
    Delete "$Folder\uninstall.exe"
    ${IfNot} ${FileExists} "$Folder\uninstall.exe"
      ${Break}
    ${EndIf}
    Sleep 100
  ${Next}
  RMDir "$Folder"
FunctionEnd

!macro REMOVE name
  Delete "$INSTDIR\${name}"
  Delete "$INSTDIR\${name}.new"
  Delete "$INSTDIR\${name}.old"
  ${If} ${FileExists} "$INSTDIR\${name}"
    StrCpy $R9 "${name}"
  ${EndIf}
!macroend

Section "Remove"
  Call WaitForVarnel
  StrCpy $R9 ""
  !insertmacro REMOVE "varnel.exe"
  !insertmacro REMOVE "varnel_helper.exe"
  !insertmacro REMOVE "WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe.new"
  Delete "$INSTDIR\uninstall.exe.old"
  ${If} $R9 != ""
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\$R9 could not be removed. Varnel was not removed completely; run its uninstaller again." /SD IDOK
    SetErrorLevel ${EXIT_FILE_FAILED}
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\Varnel.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
