// QvpaSatispay10.cs: the payment driver library's ten exports for C#, and a thin wrapper that
// answers the result code, the result document and the error text together.
//
// Where it runs: .NET Framework and Mono on Windows (QVPA_SATISPAY_10.dll beside the program,
// 32 or 64 bit as the process), .NET on Windows, and Mono on Linux (libQVPA_SATISPAY_10.so
// on LD_LIBRARY_PATH). On each of these a BStr parameter is a BSTR that the library's own
// strings are compatible with: oleaut32's on Windows; on Linux, Mono's have the layout and
// the allocator of the library's SysAllocString family (a 4-byte length prefix, malloc).
// Not for .NET on Linux or macOS: its BSTRs carry another header, so strings would be freed
// with the wrong allocator. Such a host would declare IntPtr parameters and make and release
// the strings with the library's own SysAllocString and SysFreeString.
//
// The contract of every export (the same as include/QVPA_SATISPAY_10.h):
// - aXml: the request; belongs to the caller; null is the empty text.
// - aOutput, aErrorMessage: the result document and the error text. The marshaller releases
//   the library's strings (SysFreeString) once it has copied them; an empty text comes back
//   as null (the wrapper turns it into "").
// - Result: 0 on success, -1 on failure; VERSION and GETSTATUS always 0; GENERATE_KEYID 1 on
//   success, else 0 (QvpaResultCode). Nothing is thrown out of an export.
// - stdcall; the 32-bit DLL exports undecorated names (PAY, not PAY@12). On 64-bit Windows
//   and on Linux there is one calling convention and StdCall changes nothing.
// Declaring these functions any other way (a string parameter without BStr, a ref instead of
// out, an IntPtr that is never released) corrupts or leaks memory in the host.
// Calls from several threads are safe; calls to one device are served in arrival order.
using System;
using System.Runtime.InteropServices;

namespace Qvpa.Satispay10
{
    /// <summary>The ten exports as the library declares them.</summary>
    public static class NativeMethods
    {
        /// <summary>QVPA_SATISPAY_10.dll on Windows, libQVPA_SATISPAY_10.so on Linux.</summary>
        public const string Library = "QVPA_SATISPAY_10";

        /// <summary>Opens a device (driver, log id, connection, parameters); the result holds its Handle.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short OPEN([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>Closes the device of Handle.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short CLOSE([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>A payment, refund or void, phase by phase (Payment).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short PAY([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>The last receipt again (Reprint).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short REPRINT([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>The library's state; reads no request, always 0.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short GETSTATUS([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>The day's closure (DayClose).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short DAYCLOSE([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>The running totals (GetTotals).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short GETTOTALS([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>What became of an earlier payment, by its reference (VerifyTran/ReceiptId).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short VERIFYTRAN([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>aXml: a driver name; aOutput: its version text, or null for an unknown name.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short VERSION([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);

        /// <summary>aXml: "token=&lt;activation token&gt;|staging=&lt;true|false&gt;"; aOutput: the key id (result 1).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short GENERATE_KEYID([MarshalAs(UnmanagedType.BStr)] string aXml,
            [MarshalAs(UnmanagedType.BStr)] out string aOutput,
            [MarshalAs(UnmanagedType.BStr)] out string aErrorMessage);
    }

    /// <summary>The result codes of the exports.</summary>
    public static class QvpaResultCode
    {
        public const short Ok = 0;        // success; VERSION and GETSTATUS always
        public const short Failed = -1;   // failure: ErrorMessage and <ErrorText> say why
        public const short KeyMade = 1;   // GENERATE_KEYID: Output is the key id (0: failure)
    }

    /// <summary>
    /// The values of Outcome, the kind of every result, one per line. A value not listed here
    /// yet is to be treated as Unknown: ask VERIFYTRAN before anything else.
    /// </summary>
    public static class QvpaOutcome
    {
        public const string Done = "done";          // result 0: go on
        public const string Pending = "pending";    // PENDING: the customer has not approved yet; DO again
        public const string Declined = "declined";  // CANCELED or REFUNDED: take another payment
        public const string NotSent = "not-sent";   // refused here or before sending: nothing happened
        public const string Refused = "refused";    // the service answered no: nothing changed there
        public const string Unknown = "unknown";    // the service may have acted: VERIFYTRAN first
    }

    /// <summary>What one call answered: its code, result document and error text.</summary>
    public sealed class QvpaResult
    {
        public QvpaResult(short code, string output, string errorMessage)
        {
            Code = code;
            Output = output ?? "";
            ErrorMessage = errorMessage ?? "";
        }

        public short Code { get; private set; }
        /// <summary>The result document (sibling elements, no root); "" when empty.</summary>
        public string Output { get; private set; }
        /// <summary>The error text, the same as the document's ErrorText unescaped; "" when none.</summary>
        public string ErrorMessage { get; private set; }

        /// <summary>The text of the document's first &lt;name&gt; element, "" when it has none.</summary>
        public string Element(string name)
        {
            string open = "<" + name + ">", close = "</" + name + ">";
            int start = Output.IndexOf(open, StringComparison.Ordinal);
            if (start < 0) return "";
            start += open.Length;
            int end = Output.IndexOf(close, start, StringComparison.Ordinal);
            return end < 0 ? "" : Output.Substring(start, end - start);
        }

        /// <summary>The document's Outcome (QvpaOutcome).</summary>
        public string Outcome { get { return Element("Outcome"); } }
    }

    /// <summary>The exports, each answering a QvpaResult.</summary>
    public static class QvpaSatispay10
    {
        private delegate short Export(string aXml, out string aOutput, out string aErrorMessage);

        private static QvpaResult Call(Export export, string xml)
        {
            string output, errorMessage;
            short code = export(xml, out output, out errorMessage);
            return new QvpaResult(code, output, errorMessage);
        }

        public static QvpaResult Open(string xml) { return Call(NativeMethods.OPEN, xml); }
        public static QvpaResult Close(string xml) { return Call(NativeMethods.CLOSE, xml); }
        public static QvpaResult Pay(string xml) { return Call(NativeMethods.PAY, xml); }
        public static QvpaResult Reprint(string xml) { return Call(NativeMethods.REPRINT, xml); }
        public static QvpaResult GetStatus(string xml) { return Call(NativeMethods.GETSTATUS, xml); }
        public static QvpaResult DayClose(string xml) { return Call(NativeMethods.DAYCLOSE, xml); }
        public static QvpaResult GetTotals(string xml) { return Call(NativeMethods.GETTOTALS, xml); }
        public static QvpaResult VerifyTran(string xml) { return Call(NativeMethods.VERIFYTRAN, xml); }
        public static QvpaResult Version(string xml) { return Call(NativeMethods.VERSION, xml); }
        public static QvpaResult GenerateKeyId(string xml) { return Call(NativeMethods.GENERATE_KEYID, xml); }
    }
}
