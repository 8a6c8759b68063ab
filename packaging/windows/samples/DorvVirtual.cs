// DorvVirtualDll for C#: every function, declared as the DLL exports it,
// and a card approval. Build with the .NET Framework's compiler:
//   csc /platform:x86 DorvVirtual.cs    (x86\DorvVirtualDll.dll beside DorvVirtual.exe)
//   csc /platform:x64 DorvVirtual.cs    (x64\DorvVirtualDll.dll beside it)
// The width of the DLL must be the program's: /platform:anycpu runs 64-bit
// on 64-bit Windows.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class DorvVirtual
{
    const string Dll = "DorvVirtualDll.dll";
    public const int ResponseSize = 1024;

    // request: the message's CP949 bytes followed by a 0 byte; response:
    // new byte[ResponseSize]. Returns the response's length, or -1..-6.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
               BestFitMapping = false, ThrowOnUnmappableChar = true)]
    public static extern int DorvVirtualPosS(string ip, int port, byte[] request,
                                             [Out] byte[] response);

    // The same with this call's own time-outs in milliseconds (<= 0: the default).
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
               BestFitMapping = false, ThrowOnUnmappableChar = true)]
    public static extern int DorvVirtualPosSTimed(string ip, int port, byte[] request,
                                                  [Out] byte[] response, int connectMs,
                                                  int responseMs);

    // Default time-outs for calls without their own (<= 0: 3000 and 60000).
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern void DorvVirtualSetTimeouts(int connectMs, int responseMs);

    // These two return text that belongs to the library: declared IntPtr
    // and read with Marshal.PtrToStringAnsi. A string return type would
    // make the marshaller free the library's memory.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern IntPtr DorvVirtualLastError();

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern IntPtr DorvVirtualVersion();

    // Why the last call on this thread came to what it did; read it on the
    // same thread, right after the call.
    public static string LastError() { return Marshal.PtrToStringAnsi(DorvVirtualLastError()); }

    public static string Version() { return Marshal.PtrToStringAnsi(DorvVirtualVersion()); }

    static int Main(string[] args)
    {
        string host = args.Length > 0 ? args[0] : "127.0.0.1";
        int port = args.Length > 1 ? int.Parse(args[1]) : 19011;
        // Code page 949; on .NET Core and later register it first with
        // Encoding.RegisterProvider(CodePagesEncodingProvider.Instance).
        Encoding cp949 = Encoding.GetEncoding(949);
        // S0, a card approval: terminal, month, amount, service, tax,
        // 25 blanks, foreign card N; blanks to 1024 bytes, then the 0.
        string message = ("S0PCR000000100000005000000000000000000000" + new string(' ', 25) + "N")
                             .PadRight(ResponseSize);
        byte[] request = new byte[cp949.GetByteCount(message) + 1];
        cp949.GetBytes(message, 0, message.Length, request, 0);
        byte[] response = new byte[ResponseSize];

        Console.WriteLine("DorvVirtualDll " + Version());
        int length = DorvVirtualPosSTimed(host, port, request, response, 3000, 10000);
        Console.WriteLine("return value " + length + ": " + LastError());
        if (length < 16) return 1;
        string result = cp949.GetString(response, 12, 4);
        Console.WriteLine("result code " + result);
        return result == "0000" ? 0 : 1;
    }
}
