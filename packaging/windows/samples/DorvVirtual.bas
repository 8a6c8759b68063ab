Attribute VB_Name = "DorvVirtual"
' DorvVirtualDll for VB6: every function, as the 32-bit DLL exports it.
' Put x86\DorvVirtualDll.dll beside the program's .exe (VB6 programs are
' 32-bit) and add this module to the project.
Option Explicit

Public Const DORV_VIRTUAL_RESPONSE_SIZE As Long = 1024

' request: the message, converted to the system code page (CP949 on a Korean
' Windows) by VB itself; response: String$(DORV_VIRTUAL_RESPONSE_SIZE, vbNullChar).
' Returns the response's length, or -1..-6.
Public Declare Function DorvVirtualPosS Lib "DorvVirtualDll.dll" (ByVal ip As String, ByVal port As Long, ByVal request As String, ByVal response As String) As Long
' The same with this call's own time-outs in milliseconds (<= 0: the default).
Public Declare Function DorvVirtualPosSTimed Lib "DorvVirtualDll.dll" (ByVal ip As String, ByVal port As Long, ByVal request As String, ByVal response As String, ByVal connectMs As Long, ByVal responseMs As Long) As Long
' Default time-outs for calls without their own (<= 0: 3000 and 60000).
Public Declare Sub DorvVirtualSetTimeouts Lib "DorvVirtualDll.dll" (ByVal connectMs As Long, ByVal responseMs As Long)
' These two return the address of text that belongs to the library: declared
' As Long and read with TextAt, never As String.
Public Declare Function DorvVirtualLastError Lib "DorvVirtualDll.dll" () As Long
Public Declare Function DorvVirtualVersion Lib "DorvVirtualDll.dll" () As Long

Private Declare Function lstrlenA Lib "kernel32" (ByVal text As Long) As Long
Private Declare Sub RtlMoveMemory Lib "kernel32" (ByVal destination As String, ByVal source As Long, ByVal length As Long)

' The text at a pointer the library returned, copied into a VB string.
Public Function TextAt(ByVal pointer As Long) As String
    Dim length As Long
    If pointer = 0 Then Exit Function
    length = lstrlenA(pointer)
    TextAt = String$(length, vbNullChar)
    RtlMoveMemory TextAt, pointer, length
End Function

' A card approval against the agent; the result code, or "" with the reason
' in Debug's window.
Public Function CardApproval(ByVal host As String, ByVal port As Long) As String
    Dim request As String, response As String, length As Long
    request = "S0PCR000000100000005000000000000000000000" & Space$(25) & "N"
    request = request & Space$(DORV_VIRTUAL_RESPONSE_SIZE - Len(request))
    response = String$(DORV_VIRTUAL_RESPONSE_SIZE, vbNullChar)
    Debug.Print "DorvVirtualDll " & TextAt(DorvVirtualVersion())
    length = DorvVirtualPosSTimed(host, port, request, response, 3000, 10000)
    Debug.Print "return value " & length & ": " & TextAt(DorvVirtualLastError())
    If length >= 16 Then CardApproval = Mid$(response, 13, 4)
End Function
