// A host in C# that uses only the binding QvpaSatispay10.cs: registers a key with an
// activation token, opens a device with it, takes one payment (BEGIN, DO until the customer
// has approved, COMMIT), verifies it by the till's reference, refunds part of it, calls the
// other exports and closes the device. Then it checks that the strings the exports hand back
// are released: 20,000 calls through the binding must leave the process's memory flat, while
// as many through a declaration that keeps the strings and never releases them (the control)
// must make it grow. Prints a line per check and "N passed, N failed"; the exit code is 1
// when a check failed.
// Usage: PayHost.exe <activation token> <reference>
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;
using Qvpa.Satispay10;

public static class PayHost
{
    const int LoopCalls = 20000;
    // A document and an error text of about 300 bytes a call: the control keeps about 6 MB.
    const long LeakSeen = 4L * 1024 * 1024;
    const long Flat = 1024L * 1024;

    static int passed, failed;

    // The control: CLOSE declared with raw pointers for its out-strings, never released.
    [DllImport(NativeMethods.Library, EntryPoint = "CLOSE", CallingConvention = CallingConvention.StdCall)]
    static extern short CloseKeepingStrings([MarshalAs(UnmanagedType.BStr)] string aXml,
        out IntPtr aOutput, out IntPtr aErrorMessage);

    // Anonymous resident memory (Linux), or private committed memory (Windows: PagefileUsage,
    // the same figure as the extended counters' PrivateUsage, which Wine leaves at 0).
    [DllImport("psapi.dll")]
    static extern bool GetProcessMemoryInfo(IntPtr process, out ProcessMemoryCounters counters, int size);
    [DllImport("kernel32.dll")]
    static extern IntPtr GetCurrentProcess();
    [StructLayout(LayoutKind.Sequential)]
    struct ProcessMemoryCounters
    {
        public int cb, PageFaultCount;
        public UIntPtr PeakWorkingSetSize, WorkingSetSize, QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage,
            QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage, PagefileUsage, PeakPagefileUsage;
    }

    static long ProcessMemory()
    {
        GC.Collect();
        GC.WaitForPendingFinalizers();
        if (Environment.OSVersion.Platform == PlatformID.Win32NT)
        {
            ProcessMemoryCounters counters;
            GetProcessMemoryInfo(GetCurrentProcess(), out counters, Marshal.SizeOf(typeof(ProcessMemoryCounters)));
            return (long)counters.PagefileUsage.ToUInt64();
        }
        foreach (string line in File.ReadAllLines("/proc/self/status"))
            if (line.StartsWith("RssAnon:"))
                return long.Parse(line.Substring(8).Trim().Split(' ')[0]) * 1024;
        throw new InvalidOperationException("no RssAnon in /proc/self/status");
    }

    static void Check(bool ok, string what)
    {
        if (ok) passed++; else failed++;
        Console.WriteLine((ok ? "ok   " : "FAIL ") + what);
    }

    static QvpaResult Show(string name, string request, QvpaResult result)
    {
        Console.WriteLine(">>> " + name + "\n" + request + "\n<<< " + result.Code + "\n" + result.Output);
        if (result.ErrorMessage != "") Console.WriteLine("<<< error text: " + result.ErrorMessage);
        return result;
    }

    static QvpaResult Call(string name, Func<string, QvpaResult> export, string request)
    {
        return Show(name, request, export(request));
    }

    // A payment of 12.50 against a fresh device: key, open, pay, verify, refund, close.
    static void Session(string token, string reference)
    {
        QvpaResult r = Call("VERSION", QvpaSatispay10.Version, "QVPA_SATISPAY_10");
        Check(r.Code == QvpaResultCode.Ok && r.Output != "" && r.ErrorMessage == "", "VERSION names the driver's version");
        r = Call("VERSION", QvpaSatispay10.Version, "NO_SUCH_DRIVER");
        Check(r.Code == QvpaResultCode.Ok && r.Output == "", "VERSION of an unknown driver is empty");

        // A driver name with a euro sign and a character outside the basic plane (a surrogate
        // pair) comes back whole in the error text.
        const string name = "QVPA_\u20AC\U0001D11E";
        r = Call("OPEN", QvpaSatispay10.Open, "<Request><Driver>" + name + "</Driver></Request>");
        Check(r.Code == QvpaResultCode.Failed && r.ErrorMessage == "Payment Driver [" + name + "] not registered." &&
            r.Outcome == QvpaOutcome.NotSent, "text outside the basic plane goes in and comes back whole");

        r = Call("GENERATE_KEYID", QvpaSatispay10.GenerateKeyId, "token=" + token + "|staging=false");
        string keyId = r.Output;
        Check(r.Code == QvpaResultCode.KeyMade && keyId != "" && r.ErrorMessage == "", "GENERATE_KEYID registers a key id");

        r = Call("OPEN", QvpaSatispay10.Open, "<Request><Driver>QVPA_SATISPAY_10</Driver><LogId>POS1</LogId>" +
            "<Connection><Type>http</Type></Connection><Parameters><KeyID>" + keyId + "</KeyID></Parameters></Request>");
        string handle = r.Element("Handle");
        Check(r.Code == QvpaResultCode.Ok && handle != "", "OPEN answers a handle");

        r = Call("PAY", QvpaSatispay10.Pay, "<Request><Handle>" + handle + "</Handle><Payment><Action>PAY</Action>" +
            "<Phase>BEGIN</Phase><Amount>12.50</Amount><Currency>EUR</Currency><Reference>" + reference +
            "</Reference></Payment></Request>");
        string paymentId = r.Element("PaymentNumber");
        Check(r.Code == QvpaResultCode.Ok && paymentId != "" && r.Outcome == QvpaOutcome.Done, "BEGIN creates the payment");

        // DO fails with PENDING, in aErrorMessage as in <ErrorText>, until the customer approves.
        string request = "<Request><Handle>" + handle + "</Handle><Payment><Action>PAY</Action><Phase>DO</Phase>" +
            "<Attributes>" + paymentId + "</Attributes></Payment></Request>";
        r = Call("PAY", QvpaSatispay10.Pay, request);
        Check(r.Code == QvpaResultCode.Failed && r.ErrorMessage == "PENDING" && r.Element("ErrorText") == r.ErrorMessage &&
            r.Outcome == QvpaOutcome.Pending, "DO before the approval: PENDING as error text and in the document");
        for (int attempt = 0; r.Code != QvpaResultCode.Ok && attempt < 20; ++attempt)
        {
            Thread.Sleep(500);
            r = Call("PAY", QvpaSatispay10.Pay, request);
        }
        Check(r.Code == QvpaResultCode.Ok && r.ErrorMessage == "" && r.Element("Error") == "False", "DO after the approval succeeds");

        r = Call("PAY", QvpaSatispay10.Pay, "<Request><Handle>" + handle + "</Handle><Payment><Action>PAY</Action>" +
            "<Phase>COMMIT</Phase></Payment></Request>");
        Check(r.Code == QvpaResultCode.Ok, "COMMIT ends the payment");

        r = Call("VERIFYTRAN", QvpaSatispay10.VerifyTran, "<Request><Handle>" + handle + "</Handle><VerifyTran><ReceiptId>" +
            reference + "</ReceiptId></VerifyTran></Request>");
        Check(r.Code == QvpaResultCode.Ok && r.Element("RefundReference") == paymentId && r.Element("PaymentAmount") == "12.5",
            "VERIFYTRAN finds the payment by the till's reference");

        r = Call("PAY", QvpaSatispay10.Pay, "<Request><Handle>" + handle + "</Handle><Payment><Action>REFUND</Action>" +
            "<Amount>5.00</Amount><Currency>EUR</Currency><RefundReference><PaymentId>" + paymentId +
            "</PaymentId></RefundReference></Payment></Request>");
        Check(r.Code == QvpaResultCode.Ok && r.Element("PaymentNumber") != "" && r.Element("PaymentNumber") != paymentId,
            "a refund of 5.00 gets an identifier of its own");

        r = Call("PAY", QvpaSatispay10.Pay, "<Request><Handle>" + handle + "</Handle><Payment><Action>REFUND</Action>" +
            "<Amount>7.51</Amount><Currency>EUR</Currency><RefundReference><PaymentId>" + paymentId +
            "</PaymentId></RefundReference></Payment></Request>");
        Check(r.Code == QvpaResultCode.Failed && r.ErrorMessage != "" && r.Outcome == QvpaOutcome.Refused,
            "a refund of more than is left is refused");

        // The other exports on the open device.
        r = Call("REPRINT", QvpaSatispay10.Reprint, "<Request><Handle>" + handle + "</Handle><Reprint/></Request>");
        Check(r.Code == QvpaResultCode.Ok && r.Outcome == QvpaOutcome.Done, "REPRINT succeeds");
        r = Call("GETSTATUS", QvpaSatispay10.GetStatus, null);
        Check(r.Code == QvpaResultCode.Ok && r.Element("DayOpened") != "", "GETSTATUS answers the state for a null request");
        r = Call("GETTOTALS", QvpaSatispay10.GetTotals, "<Request><Handle>" + handle + "</Handle><GetTotals/></Request>");
        Check(r.Code == QvpaResultCode.Ok && r.Element("TotalAmount") == "7.5", "GETTOTALS: 12.50 paid less 5.00 refunded");
        r = Call("DAYCLOSE", QvpaSatispay10.DayClose, "<Request><Handle>" + handle + "</Handle><DayClose/></Request>");
        Check(r.Code == QvpaResultCode.Ok && r.Outcome == QvpaOutcome.Done, "DAYCLOSE closes the day");

        r = Call("CLOSE", QvpaSatispay10.Close, "<Request><Handle>" + handle + "</Handle></Request>");
        Check(r.Code == QvpaResultCode.Ok, "CLOSE");
    }

    // CLOSE of a handle never opened: a document and an error text, and nothing sent or logged.
    static void MemoryLoops()
    {
        const string request = "<Request><Handle>999999</Handle></Request>";
        QvpaResult r = QvpaSatispay10.Close(request);
        Check(r.Code == QvpaResultCode.Failed && r.Output != "" && r.ErrorMessage != "",
            "CLOSE of an unknown handle answers a document and an error text");
        for (int i = 0; i < LoopCalls; ++i) QvpaSatispay10.Close(request);
        long before = ProcessMemory();
        for (int i = 0; i < LoopCalls; ++i) QvpaSatispay10.Close(request);
        long released = ProcessMemory() - before;
        IntPtr keptOutput, keptError;
        before = ProcessMemory();
        for (int i = 0; i < LoopCalls; ++i) CloseKeepingStrings(request, out keptOutput, out keptError);
        long kept = ProcessMemory() - before;
        Console.WriteLine(LoopCalls + " calls: memory " + (released / 1024).ToString("+0;-0") + " KiB through the binding, " +
            (kept / 1024).ToString("+0;-0") + " KiB keeping the strings");
        Check(kept >= LeakSeen, "the control that keeps the strings grows (the measure sees a leak)");
        Check(released < Flat, "calls through the binding leave memory flat");
    }

    public static int Main(string[] args)
    {
        if (args.Length < 2)
        {
            Console.Error.WriteLine("usage: PayHost.exe <activation token> <reference>");
            return 2;
        }
        try
        {
            Session(args[0], args[1]);
            MemoryLoops();
        }
        catch (Exception e)
        {
            Check(false, "no exception: " + e);
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed > 0 ? 1 : 0;
    }
}
