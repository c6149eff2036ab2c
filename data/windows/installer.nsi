; The Windows installer: a per-user install (no administrator rights) of the
; deployed program, with its Start-menu entry, an optional desktop shortcut, an
; optional start at login and an uninstaller. Built by scripts/build-windows in two steps:
;   makensis -INPUTCHARSET UTF8 -DBUILD_DIR=… -DUNINSTALLER_ONLY -DOUT_FILE=… installer.nsi
; makes a program that only writes uninstall.exe beside itself (run once under
; wine), so that the uninstaller has version details of its own; then
;   makensis -INPUTCHARSET UTF8 -DBUILD_DIR=… -DOUT_FILE=… installer.nsi
; makes the installer, which carries that uninstall.exe as one of its files.
; Silent use: setup.exe /S [/AUTOSTART=1|0] [/DESKTOP=1|0] [/D=folder]; uninstall.exe /S.
; The user's data (%APPDATA%\Linkory) is never touched, except when the user
; asks the uninstaller to remove it.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
!ifdef UNINSTALLER_ONLY
SetCompress off
!else
SetCompressor /SOLID lzma
SetCompressorDictSize 64
!endif

!include "${BUILD_DIR}/installer/version.nsh"
!include "${BUILD_DIR}/installer/files.nsh"
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\cn.linkory.Linkory"
; Where the program's own settings dialog writes its start at login.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Linkory"
; The running program's single-instance channel; "quit" asks it to end in order.
!define INSTANCE_PIPE "\\.\pipe\Linkory.SingleInstance.v1"
!define DATA_DIR "$APPDATA\Linkory"
!define DATA_DIR_TEXT "%APPDATA%\Linkory"

Name "${PRODUCT_NAME}"
Caption "${PRODUCT_NAME} ${PRODUCT_VERSION} 安装"
UninstallCaption "${PRODUCT_NAME} 卸载"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${PRODUCT_ICON}"
!define MUI_UNICON "${PRODUCT_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\linkory.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动${PRODUCT_NAME}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${BUILD_DIR}/installer/welcome.bmp"
!define MUI_WELCOMEPAGE_TITLE "欢迎安装${PRODUCT_NAME} ${PRODUCT_VERSION}"
!define MUI_WELCOMEPAGE_TEXT "${PRODUCT_NAME}是停靠在屏幕边缘的书签管理：鼠标移到边缘的按钮上，常用网址就在手边；\
还可以从浏览器导入书签，用快捷键收藏正在看的网址。$\r$\n$\r$\n\
本程序只为当前用户安装，不需要管理员权限。您的书签保存在 ${DATA_DIR_TEXT}，升级不会改动它们。$\r$\n$\r$\n\
如果${PRODUCT_NAME}正在运行，安装时会先关闭它，完成后重新启动。$\r$\n$\r$\n\
点击“下一步”继续。"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!ifdef UNINSTALLER_ONLY
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!endif
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${PRODUCT_VERSION}.0"
VIFileVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${PRODUCT_VERSION}.0"
!ifdef UNINSTALLER_ONLY
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT_NAME} ${PRODUCT_VERSION} 卸载程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "OriginalFilename" "uninstall.exe"
!else
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT_NAME} ${PRODUCT_VERSION} 安装程序"
!endif
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PRODUCT_PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "© ${PRODUCT_PUBLISHER}"

Var was_running

; Asks a running program to quit through its single-instance channel and waits
; until it has ended, so that its files can be replaced or removed. Sets
; $was_running to 1 when one was running.
!macro QUIT_RUNNING_PROGRAM prefix notice
Function ${prefix}QuitRunningProgram
    StrCpy $was_running 0
    StrCpy $R8 0
    ${Do}
        ; GENERIC_WRITE, OPEN_EXISTING
        System::Call 'kernel32::CreateFileW(w "${INSTANCE_PIPE}", i 0x40000000, i 0, p 0, i 3, i 0, p 0) p .r0 ?e'
        Pop $1
        ${If} $0 P<> -1
            ${If} $was_running = 0
            ${AndIf} "${notice}" != ""
                MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${notice}" /SD IDOK IDOK notice_done
                System::Call 'kernel32::CloseHandle(p r0)'
                Abort "已取消安装，${PRODUCT_NAME}仍在运行。"
                notice_done:
            ${EndIf}
            StrCpy $was_running 1
            DetailPrint "正在退出运行中的${PRODUCT_NAME}…"
            StrCpy $2 0
            System::Call 'kernel32::GetNamedPipeServerProcessId(p r0, *i .r3) i .r2'
            System::Call 'kernel32::WriteFile(p r0, m "quit", i 4, *i .r4, p 0)'
            ${If} $2 <> 0
                ; SYNCHRONIZE: wait for the process itself, not only for its channel.
                System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r3) p .r5'
                ${If} $5 P<> 0
                    System::Call 'kernel32::WaitForSingleObject(p r5, i 15000) i .r6'
                    System::Call 'kernel32::CloseHandle(p r5)'
                ${EndIf}
            ${EndIf}
            System::Call 'kernel32::CloseHandle(p r0)'
        ${ElseIf} $1 = 2
            ; ERROR_FILE_NOT_FOUND: no program is listening (any more).
            ${Break}
        ${EndIf}
        ; ERROR_PIPE_BUSY or a program still ending: try again shortly.
        Sleep 200
        IntOp $R8 $R8 + 1
    ${LoopUntil} $R8 >= 75
FunctionEnd
!macroend
!ifndef UNINSTALLER_ONLY
!insertmacro QUIT_RUNNING_PROGRAM "" "${PRODUCT_NAME}正在运行，安装将先关闭它，完成后重新启动。"
!else
!insertmacro QUIT_RUNNING_PROGRAM "un." ""
!endif

; Waits until the program file can be removed (the process has fully ended).
!macro REMOVE_PROGRAM_FILE prefix
Function ${prefix}RemoveProgramFile
    StrCpy $R8 0
    ${Do}
        ClearErrors
        ${IfNot} ${FileExists} "$INSTDIR\linkory.exe"
            Return
        ${EndIf}
        Delete "$INSTDIR\linkory.exe"
        ${IfNot} ${FileExists} "$INSTDIR\linkory.exe"
            Return
        ${EndIf}
        Sleep 200
        IntOp $R8 $R8 + 1
        ${If} $R8 >= 50
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT_NAME}仍在运行，无法替换或删除它的文件。$\n请从托盘图标的菜单中选择“退出”，然后点击“重试”。" /SD IDCANCEL IDRETRY retry
            SetErrorLevel 2
            Abort "${PRODUCT_NAME}仍在运行，已取消。"
            retry:
            StrCpy $R8 0
        ${EndIf}
    ${Loop}
FunctionEnd
!macroend
!ifndef UNINSTALLER_ONLY
!insertmacro REMOVE_PROGRAM_FILE ""
!else
!insertmacro REMOVE_PROGRAM_FILE "un."
!endif

Section "-${PRODUCT_NAME}" SEC_PROGRAM
    SectionIn RO
    SetShellVarContext current
!ifndef UNINSTALLER_ONLY
    Call QuitRunningProgram
    Call RemoveProgramFile
    !insertmacro INSTALL_FILES
    SetOutPath "$INSTDIR"
    File "${BUILD_DIR}/installer/uninstall.exe"
!endif
    CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\linkory.exe" "" "$INSTDIR\linkory.exe" 0 \
        SW_SHOWNORMAL "" "${PRODUCT_DESCRIPTION}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\linkory.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${PRODUCT_VERSION_MAJOR}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${PRODUCT_VERSION_MINOR}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "桌面快捷方式" SEC_DESKTOP
    SetOutPath "$INSTDIR"
    CreateShortCut "$DESKTOP\${PRODUCT_NAME}.lnk" "$INSTDIR\linkory.exe" "" "$INSTDIR\linkory.exe" 0 \
        SW_SHOWNORMAL "" "${PRODUCT_DESCRIPTION}"
SectionEnd

; Unticked on a fresh install; on an upgrade it shows (and keeps) the current choice.
Section /o "开机时自动启动" SEC_AUTOSTART
SectionEnd

Section "-finish"
    ; The same value the program's settings dialog writes: the quoted path, no arguments.
    ${If} ${SectionIsSelected} ${SEC_AUTOSTART}
        WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\linkory.exe"'
    ${Else}
        DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
    ; A program that was running before an upgrade runs again afterwards: here when
    ; silent, else through the finish page's "启动墨檐" (ticked), never twice.
    ${If} $was_running = 1
    ${AndIf} ${Silent}
        Exec '"$INSTDIR\linkory.exe"'
    ${EndIf}
SectionEnd

Function .onInit
!ifdef UNINSTALLER_ONLY
    WriteUninstaller "$EXEDIR\uninstall.exe"
    Quit
!endif
    SetShellVarContext current
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SEC_AUTOSTART}
    ${EndIf}
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/AUTOSTART=" $R1
    ${IfNot} ${Errors}
        ${If} $R1 == 1
            !insertmacro SelectSection ${SEC_AUTOSTART}
        ${Else}
            !insertmacro UnselectSection ${SEC_AUTOSTART}
        ${EndIf}
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/DESKTOP=" $R1
    ${IfNot} ${Errors}
    ${AndIf} $R1 == 0
        !insertmacro UnselectSection ${SEC_DESKTOP}
    ${EndIf}
FunctionEnd

!ifdef UNINSTALLER_ONLY
Section "Uninstall"
    SetShellVarContext current
    Call un.QuitRunningProgram
    Call un.RemoveProgramFile
    !insertmacro UNINSTALL_FILES
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
    Delete "$DESKTOP\${PRODUCT_NAME}.lnk"
    ; Only this installation's start entry: another copy elsewhere keeps its own.
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $0 == '"$INSTDIR\linkory.exe"'
        DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    ; The bookmarks stay unless the user asks otherwise; a silent uninstall keeps them.
    ${If} ${FileExists} "${DATA_DIR}\*.*"
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
            "是否同时删除您的书签数据？$\n$\n数据位于 ${DATA_DIR}。选择“否”将保留数据，重新安装后可继续使用。" \
            /SD IDNO IDNO keep_data
        RMDir /r "${DATA_DIR}"
        keep_data:
    ${EndIf}
SectionEnd
!endif
