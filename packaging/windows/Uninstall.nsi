; Uninstall.exe, the uninstaller that Windows registers, compiled while the installer is (the
; installer's script runs makensis on this file). NSIS's own uninstaller, started without
; "_?=", copies itself into %TEMP%\~nsuN.tmp, starts that copy and ends at once with status 0:
; whoever ran it never learns whether anything was removed, and the copy, which cannot delete
; itself, stays in %TEMP%. This program does what that first step should: it runs NSIS's
; uninstaller (kept beside it as DATA) from its own plug-ins folder with "_?=" and waits for it,
; ends with that uninstaller's status (0 removed, 1 cancelled, 5 refused while the program
; runs, 2 not started), and once everything else is gone removes itself and the folder. Its
; plug-ins folder, with the copy in it, goes when it ends: nothing is left in %TEMP%.
;
; Defined by the installer's script: OUTFILE, ICON, VERSION (x.y.z), DATA (the uninstaller's
; file name), TEXTS (texts.nsh) and PARAMETERS, a file it writes with VENDOR and, when signing,
; the !finalize line that signs this program too.

!if /FileExists "${NSISDIR}/Stubs/lzma_solid-amd64-unicode"
  Target amd64-unicode
!else
  Unicode true
!endif
!include "${TEXTS}"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${PARAMETERS}"

Name "${TEXT_PRODUCT}"
Caption "${TEXT_UNINSTALL_CAPTION}"
; NSIS's own texts in Russian too, should it ever show one.
LoadLanguageFile "${NSISDIR}/Contrib/Language files/Russian.nlf"
OutFile "${OUTFILE}"
Icon "${ICON}"
SetCompressor /SOLID lzma
RequestExecutionLevel user
; No window of its own: the uninstaller it starts shows the pages.
SilentInstall silent
ManifestDPIAware true

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${TEXT_PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${VENDOR}"
VIAddVersionKey /LANG=1049 "FileDescription" "${TEXT_UNINSTALLER_DESCRIPTION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© ${VENDOR}"

Section
  ; SilentInstall makes every run silent, so the caller's own /S is read from the command line.
  ${GetOptions} $CMDLINE "/S" $1
  StrCpy $2 ""
  ${IfNot} ${Errors}
    StrCpy $2 "/S "
  ${EndIf}
  InitPluginsDir
  ClearErrors
  CopyFiles /SILENT "$EXEDIR\${DATA}" "$PLUGINSDIR\Uninstall.exe"
  ${If} ${Errors}
    ${If} $2 == ""
      MessageBox MB_OK|MB_ICONSTOP "${TEXT_UNINSTALLER_MISSING}"
    ${EndIf}
    SetErrorLevel 2
    Return
  ${EndIf}
  ; Started from elsewhere, so it may remove everything in the folder but this program.
  ClearErrors
  ExecWait '"$PLUGINSDIR\Uninstall.exe" $2_?=$EXEDIR' $0
  ${If} ${Errors}
    SetErrorLevel 2
    Return
  ${EndIf}
  SetErrorLevel $0
  ${If} $0 == 0
    ; A running program cannot delete its own file: a hidden command processor does once
    ; this one has ended, then the folder if nothing else is left in it. It works from %TEMP%,
    ; not from the folder it removes.
    SetOutPath "$TEMP"
    ExecShell "" "$SYSDIR\cmd.exe" '/d /q /c for /l %i in (1,1,60) do (del /f /q "$EXEPATH" 2>nul & if not exist "$EXEPATH" (rmdir "$EXEDIR" 2>nul & exit) & ping -n 2 127.0.0.1 >nul)' SW_HIDE
  ${EndIf}
SectionEnd
