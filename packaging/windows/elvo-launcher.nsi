; The per-user installer of Elvo Launcher. scripts/package-windows.sh runs makensis with:
;   /DVERSION=x.y.z  /DSTAGE=folder holding the files to install  /DOUTFILE=installer path
;   /DICON=the .ico  and, when signing, /DSIGN_COMMAND=a command that signs the file given as %1.
; makensis runs on Linux: it calls the shell scripts beside this file, and Debian's python3 with pefile.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,PerMonitor"
; A file that cannot be written stops the install (Abort or Retry); skipping it would report success
; with the old file left in place.
AllowSkipFiles off

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TextFunc.nsh"

!define PRODUCT "Elvo Launcher"
!define EXE "elvo-launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ElvoLauncher"
!define HOME_PAGE "https://github.com/elvo-launcher/elvo-launcher"  ; as in the AppStream metadata
; What this installer put into the program folder, one relative path a line; the uninstaller and the
; next upgrade remove exactly these.
!define FILE_LIST "installed-files.txt"
; New files are written beside the old ones under these suffixes, then swapped in.
!define NEW ".elvo-new"
!define OLD ".elvo-old"

; Every file and folder of the stage, known when the installer is made.
!tempfile STAGE_LIST
!system '"${__FILEDIR__}/list-files.sh" "${STAGE}" "${STAGE_LIST}"' = 0
!include "${STAGE_LIST}"
!delfile "${STAGE_LIST}"
!undef STAGE_LIST
; ...and the two files the installer writes itself.
!macro ELVO_ALL_FILES MACRO
  !insertmacro ELVO_STAGE_FILES ${MACRO}
  !insertmacro ${MACRO} "uninstall.exe"
  !insertmacro ${MACRO} "${FILE_LIST}"
!macroend

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "Elvo Launcher developers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence"
VIAddVersionKey /LANG=1033 "OriginalFilename" "elvo-launcher-${VERSION}-setup.exe"

; The uninstaller is made from the installer's own stub, version texts included: it gets its own.
!uninstfinalize '/usr/bin/python3 "${__FILEDIR__}/set-version-texts.py" "%1" "${PRODUCT} ${VERSION} uninstaller" "uninstall.exe"'
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND}'
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; The welcome and finish pages' picture: the icon on the launcher's colours, drawn for 100 %; a larger
; one replaces it on screens with more pixels (see SetWizardBitmap).
; The packaging hands in copies whose file times are the release's (File keeps a file's time).
!ifndef WIZARD
  !define WIZARD "${__FILEDIR__}\wizard"
!endif
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}\wizard-100.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}\wizard-100.bmp"
!define MUI_CUSTOMFUNCTION_GUIINIT SetWizardBitmap
!define MUI_CUSTOMFUNCTION_UNGUIINIT un.SetWizardBitmap
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
; An upgrade goes into the installed copy's folder: no choice of folder then.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPageOnUpgrade
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckFolderPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} has been removed"
!define MUI_FINISHPAGE_TEXT "The program, its Start-menu shortcut and its entry in Apps were removed.$\r$\n$\r$\nYour launcher data was left in place: the disc image path, the installed game builds and the build log in $LOCALAPPDATA\elvo-launcher. Delete that folder yourself if you no longer want them."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

Var ExistingDir  ; the folder of the installed copy, or empty
Var SwapFailed
Var ListPath  ; the list ForEachListed reads

; A running launcher keeps its executable open; Windows refuses to open a running program for writing,
; so that is the test. It runs before anything is changed, so the old version keeps working.
!macro REFUSE_WHILE_RUNNING
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    retry:
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${If} ${Errors}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Quit
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

!macro SET_WIZARD_BITMAP UN
  Function ${UN}SetWizardBitmap
    ; The page scales with the screen's DPI; the picture is stretched to fit, so take the one drawn
    ; nearest above that size.
    System::Call 'user32::GetDpiForWindow(p $HWNDPARENT) i .r0'
    ${If} $0 > 144
      File "/oname=$PLUGINSDIR\modern-wizard.bmp" "${WIZARD}\wizard-200.bmp"
    ${ElseIf} $0 > 96
      File "/oname=$PLUGINSDIR\modern-wizard.bmp" "${WIZARD}\wizard-150.bmp"
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro SET_WIZARD_BITMAP ""
!insertmacro SET_WIZARD_BITMAP "un."

; Strips one trailing backslash, so that "C:\x\" and "C:\x" compare equal.
!macro STRIP_SLASH VAR
  StrCpy $R0 ${VAR} 1 -1
  ${If} $R0 == "\"
    StrCpy ${VAR} ${VAR} -1
  ${EndIf}
!macroend

; The installed copy: the folder the Apps entry names, when it still holds the launcher.
Function FindExistingInstall
  ReadRegStr $ExistingDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $ExistingDir != ""
    !insertmacro STRIP_SLASH $ExistingDir
    ${IfNot} ${FileExists} "$ExistingDir\${EXE}"
      StrCpy $ExistingDir ""
    ${EndIf}
  ${EndIf}
FunctionEnd

; Pushes "" when $INSTDIR may be installed into: it does not exist, is empty, or holds an earlier
; install of the launcher (its file list, or, from before the list, the program and its uninstaller).
; Otherwise pushes the reason.
Function CheckFolder
  Push $0
  Push $1
  StrCpy $1 ""
  ${If} ${FileExists} "$INSTDIR\*.*"
  ${AndIfNot} ${FileExists} "$INSTDIR\${FILE_LIST}"
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    ${OrIfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      FindFirst $0 $R0 "$INSTDIR\*.*"
      ${DoWhile} $R0 != ""
        ${If} $R0 != "."
        ${AndIf} $R0 != ".."
          StrCpy $1 "The folder $INSTDIR already holds other files and no earlier installation of ${PRODUCT}. Choose an empty or new folder, so that nothing in it is overwritten or removed."
          ${Break}
        ${EndIf}
        FindNext $0 $R0
      ${Loop}
      FindClose $0
    ${EndIf}
  ${ElseIf} ${FileExists} "$INSTDIR"
  ${AndIfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $1 "$INSTDIR is a file, not a folder. Choose a folder."
  ${EndIf}
  Pop $0
  Exch $1
FunctionEnd

; The checks that hold before anything is changed; each ends the installer, status 2, when it fails.
!macro REFUSE_FOLDER
  !insertmacro STRIP_SLASH $INSTDIR
  ${If} $ExistingDir != ""
  ${AndIf} $ExistingDir != $INSTDIR
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is already installed in $ExistingDir. Uninstall it first to install it in another folder." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Call CheckFolder
  Pop $0
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  Call FindExistingInstall
  ${If} $ExistingDir != ""
  ${AndIfNot} ${Silent}
    ; An interactive run always upgrades the installed copy in its own folder.
    StrCpy $INSTDIR $ExistingDir
  ${EndIf}
  !insertmacro REFUSE_FOLDER
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Function SkipFolderPageOnUpgrade
  ${If} $ExistingDir != ""
    Abort
  ${EndIf}
FunctionEnd

Function CheckFolderPage
  Call CheckFolder
  Pop $0
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
    Abort
  ${EndIf}
FunctionEnd

!macro LIST_FUNCTIONS UN
  ; Each relative path of the list in $ListPath, given on the stack to the function whose address is in
  ; $R9. A line that would leave the folder is skipped.
  Function ${UN}ForEachListed
    Push $0
    Push $1
    ClearErrors
    FileOpen $0 "$ListPath" r
    ${IfNot} ${Errors}
      ${Do}
        ClearErrors
        FileRead $0 $1
        ${If} ${Errors}
          ${Break}
        ${EndIf}
        ${TrimNewLines} $1 $1
        Push $1
        Call ${UN}IsSafeRelative
        Pop $R8
        ${If} $R8 == 1
          Push $1
          Call $R9
        ${EndIf}
      ${Loop}
      FileClose $0
    ${EndIf}
    Pop $1
    Pop $0
  FunctionEnd

  ; 1 on the stack when the path given there stays inside the folder: not empty, relative, no drive,
  ; no "..".
  Function ${UN}IsSafeRelative
    Exch $0
    Push $1
    Push $2
    Push $3
    StrCpy $3 1
    StrCpy $2 $0 1
    ${If} $0 == ""
    ${OrIf} $2 == "\"
    ${OrIf} $2 == "/"
      StrCpy $3 0
    ${EndIf}
    StrCpy $1 0
    ${Do}
      StrCpy $2 $0 1 $1
      ${If} $2 == ""
        ${Break}
      ${EndIf}
      ${If} $2 == ":"
        StrCpy $3 0
      ${EndIf}
      StrCpy $2 $0 2 $1
      ${If} $2 == ".."
        StrCpy $3 0
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
    StrCpy $0 $3
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro LIST_FUNCTIONS ""
!insertmacro LIST_FUNCTIONS "un."


; The steps of an install, each for one relative path (on the stack, or the macro's argument).
; Writing the new files beside the old ones is the part that can fail for want of space or rights;
; until the swap nothing of the installed version has changed.
!macro WRITE_NEW REL
  File "/oname=$INSTDIR\${REL}${NEW}" "${STAGE}\${REL}"
!macroend
!macro MAKE_FOLDER REL
  CreateDirectory "$INSTDIR\${REL}"
!macroend
!macro REMOVE_FOLDER_IF_EMPTY REL
  RMDir "$INSTDIR\${REL}"
!macroend
!macro CALL_WITH FUNCTION REL
  Push "${REL}"
  Call ${FUNCTION}
!macroend
!macro MOVE_ASIDE REL
  !insertmacro CALL_WITH MoveAside "${REL}"
!macroend
!macro MOVE_IN REL
  !insertmacro CALL_WITH MoveIn "${REL}"
!macroend
!macro TAKE_OUT REL
  !insertmacro CALL_WITH TakeOut "${REL}"
!macroend
!macro PUT_BACK REL
  !insertmacro CALL_WITH PutBack "${REL}"
!macroend
!macro DROP_NEW REL
  Delete "$INSTDIR\${REL}${NEW}"
!macroend
!macro DROP_OLD REL
  !insertmacro CALL_WITH DropOld "${REL}"
!macroend
!macro LIST_FILE REL
  FileWrite $9 "${REL}$\r$\n"
!macroend
!macro ADD_SIZE REL
  !insertmacro CALL_WITH AddSize "${REL}"
!macroend

; The old file goes aside under its .elvo-old name (once, though both lists may name it).
Function MoveAside
  Exch $0
  ${If} ${FileExists} "$INSTDIR\$0"
  ${AndIfNot} ${FileExists} "$INSTDIR\$0${OLD}"
    ClearErrors
    Rename "$INSTDIR\$0" "$INSTDIR\$0${OLD}"
    ${If} ${Errors}
      StrCpy $SwapFailed 1
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

Function MoveIn
  Exch $0
  ${If} $SwapFailed == 0
    ClearErrors
    Rename "$INSTDIR\$0${NEW}" "$INSTDIR\$0"
    ${If} ${Errors}
      StrCpy $SwapFailed 1
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

; Undoing a failed swap: a new file already moved in goes back to its .elvo-new name (removed after)...
Function TakeOut
  Exch $0
  ${IfNot} ${FileExists} "$INSTDIR\$0${NEW}"
  ${AndIf} ${FileExists} "$INSTDIR\$0"
    Rename "$INSTDIR\$0" "$INSTDIR\$0${NEW}"
  ${EndIf}
  Pop $0
FunctionEnd

; ...and each old file returns to its place.
Function PutBack
  Exch $0
  ${If} ${FileExists} "$INSTDIR\$0${OLD}"
  ${AndIfNot} ${FileExists} "$INSTDIR\$0"
    Rename "$INSTDIR\$0${OLD}" "$INSTDIR\$0"
  ${EndIf}
  Pop $0
FunctionEnd

; After the swap the old files go; a folder of the old version that is left empty goes too.
Function DropOld
  Exch $0
  Delete "$INSTDIR\$0${OLD}"
  ${GetParent} "$INSTDIR\$0" $R7
  ${If} $R7 != $INSTDIR
    RMDir $R7
  ${EndIf}
  Pop $0
FunctionEnd

; The size the Apps entry shows: what was installed, in bytes added up in $8.
Function AddSize
  Exch $0
  ClearErrors
  FileOpen $R7 "$INSTDIR\$0" r
  ${IfNot} ${Errors}
    FileSeek $R7 0 END $R6
    FileClose $R7
    IntOp $8 $8 + $R6
  ${EndIf}
  Pop $0
FunctionEnd

Function .onInstFailed
  ; A file that could not be written: the new files written so far go, the old version was not touched.
  !insertmacro ELVO_ALL_FILES DROP_NEW
FunctionEnd

Section "Install"
  SetShellVarContext current
  ; The launcher may have been started, or the folder filled, since the installer opened.
  Call FindExistingInstall
  !insertmacro REFUSE_FOLDER
  !insertmacro REFUSE_WHILE_RUNNING

  ; 1. The new files, beside the old ones.
  SetOutPath "$INSTDIR"
  !insertmacro ELVO_STAGE_FOLDERS MAKE_FOLDER
  !insertmacro ELVO_STAGE_FILES WRITE_NEW
  WriteUninstaller "$INSTDIR\uninstall.exe${NEW}"
  ClearErrors
  FileOpen $9 "$INSTDIR\${FILE_LIST}${NEW}" w
  !insertmacro ELVO_ALL_FILES LIST_FILE
  FileClose $9
  ${If} ${Errors}
    !insertmacro ELVO_ALL_FILES DROP_NEW
    MessageBox MB_OK|MB_ICONSTOP "Could not write $INSTDIR\${FILE_LIST}. The installed version was left as it was." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  ; 2. The swap: every file of the old version (its list, and the names this one uses) aside, then the
  ; new ones in. A rename that fails puts everything back.
  StrCpy $SwapFailed 0
  ; The earlier install's list is read from a copy: the original is renamed with the rest.
  InitPluginsDir
  StrCpy $ListPath "$PLUGINSDIR\earlier-files.txt"
  Delete $ListPath
  ${If} ${FileExists} "$INSTDIR\${FILE_LIST}"
    CopyFiles /SILENT "$INSTDIR\${FILE_LIST}" $ListPath
  ${EndIf}
  GetFunctionAddress $R9 MoveAside
  Call ForEachListed
  !insertmacro ELVO_ALL_FILES MOVE_ASIDE
  !insertmacro ELVO_ALL_FILES MOVE_IN
  ${If} $SwapFailed == 1
    !insertmacro ELVO_ALL_FILES TAKE_OUT
    !insertmacro ELVO_ALL_FILES PUT_BACK
    GetFunctionAddress $R9 PutBack
    Call ForEachListed
    !insertmacro ELVO_ALL_FILES DROP_NEW
    MessageBox MB_OK|MB_ICONSTOP "Could not replace the files in $INSTDIR. The installed version was left as it was." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  GetFunctionAddress $R9 DropOld
  Call ForEachListed
  !insertmacro ELVO_ALL_FILES DROP_OLD

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Elvo Launcher developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOME_PAGE}"
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  StrCpy $8 0
  !insertmacro ELVO_ALL_FILES ADD_SIZE
  IntOp $8 $8 + 1023
  IntOp $8 $8 / 1024
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$8"
SectionEnd

Function un.onInit
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Function un.DeleteListed
  Exch $0
  Delete "$INSTDIR\$0"
  ${GetParent} "$INSTDIR\$0" $R7
  ${If} $R7 != $INSTDIR
    RMDir $R7
  ${EndIf}
  Pop $0
FunctionEnd

!macro UN_DELETE REL
  Push "${REL}"
  Call un.DeleteListed
!macroend

; Only what the installer put there goes (its list; without one, the files this version installs);
; other files in the folder, and the launcher data folder, are never touched.
Section "Uninstall"
  SetShellVarContext current
  ; The launcher may have been started since the uninstaller opened.
  !insertmacro REFUSE_WHILE_RUNNING
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ${If} ${FileExists} "$INSTDIR\${FILE_LIST}"
    StrCpy $ListPath "$INSTDIR\${FILE_LIST}"
    GetFunctionAddress $R9 un.DeleteListed
    Call un.ForEachListed
  ${Else}
    !insertmacro ELVO_ALL_FILES UN_DELETE
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\${FILE_LIST}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
