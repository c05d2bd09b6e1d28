; What Varnel's setup (varnel.nsi) and its uninstaller (uninstall.nsi) share: names, exit codes,
; the pictures of their pages and the wait for a running Varnel. Included after MUI2.nsh and
; LogicLib.nsh, before the pages; PICTURES is the folder of wizard.bmp and header.bmp
; (draw_pictures.py) and WAIT_GIVE_UP the last sentence of the message when Varnel keeps running.

!define PRODUCT "Varnel"
!define PUBLISHER "quilmere"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnel"
!define EXIT_NEWER_INSTALLED 2
!define EXIT_VARNEL_RUNNING 3
!define EXIT_FILE_FAILED 4
; 100 ms steps of the wait for a running Varnel.
!define WAIT_STEPS 150

; Varnel's own pictures: beside the welcome and finish pages, and at the right of every other
; page's header.
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PICTURES}/wizard.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${PICTURES}/header.bmp"

; $1 = 1 when the file $0 exists and cannot be opened for writing: a running program's own
; file, or a library a running program has loaded.
Function FileInUse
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

!macro CHECK_FILE name
  StrCpy $0 "$INSTDIR\${name}"
  Call FileInUse
  StrCmp $1 1 busy
!macroend

; Returns once no program file of the install folder is in use: neither Varnel nor its helper
; (a write in progress) runs from there. Waits up to WAIT_STEPS x 100 ms for them to end; past
; that the user may retry, else (and always in silent mode) the program ends with
; EXIT_VARNEL_RUNNING before anything was changed.
Function WaitForVarnel
  StrCpy $3 0
  check:
    !insertmacro CHECK_FILE "varnel.exe"
    !insertmacro CHECK_FILE "varnel_helper.exe"
    !insertmacro CHECK_FILE "WebView2Loader.dll"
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
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Varnel is still running. Close Varnel, then choose Retry. ${WAIT_GIVE_UP}" /SD IDCANCEL IDRETRY again
    SetErrorLevel ${EXIT_VARNEL_RUNNING}
    Quit
  again:
    StrCpy $3 0
    Goto check
FunctionEnd
