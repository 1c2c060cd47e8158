{ QVPA_SATISPAY_10: the payment driver library's ten exports, for Delphi and for Free Pascal
  in Delphi mode, on 32-bit and 64-bit Windows.

  Ten exports with one signature: a request in aXml, the result document in aOutput, the
  error text in aErrorMessage, and a 16-bit result code. Text is UTF-16 in BSTRs (a 32-bit
  byte count, the code units, a 16-bit NUL), which on Windows is exactly what a WideString
  is: allocated and released by oleaut32 (SysAllocString, SysFreeString).
  - aXml belongs to the caller; '' is the empty text.
  - aOutput and aErrorMessage are out parameters: the compiler releases what the variables
    held before the call. The strings the export stores there then belong to those
    WideString variables, which release them when they are assigned again or go out of
    scope. An empty text comes back as ''.
  - Result: 0 on success, -1 on failure; VERSION and GETSTATUS always 0; GENERATE_KEYID 1
    on success, else 0 (the QVPA_RESULT_ constants). Nothing is raised out of an export.
    The code fills the whole result register, sign-extended: an Integer result reads the
    same -1, 0 and 1.
  - stdcall. The 32-bit DLL exports its functions under undecorated names (PAY, not PAY@12),
    which is what the declarations below import; on 64-bit Windows stdcall is the one
    calling convention and changes nothing.
  Do not declare these functions any other way. An AnsiString or UnicodeString (Delphi's
  string) for a BSTR hands the library's strings to the wrong allocator, a missing stdcall
  passes the arguments where the library does not read them (32-bit), and var instead of out
  leaks what the variable held: each corrupts or leaks memory in the host.

  Every result document ends with <Outcome>, the kind of the result; the QVPA_OUTCOME_
  constants below are its values. A value this unit does not list yet is to be treated as
  QVPA_OUTCOME_UNKNOWN: ask VERIFYTRAN before anything else.

  In a unit that uses this one, CLOSE hides System's Close of files: write System.Close for
  a file. Off Windows a WideString is not a BSTR, so this unit refuses to compile there. }
unit QVPA_SATISPAY_10;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

{$IFNDEF MSWINDOWS}
  {$MESSAGE FATAL 'QVPA_SATISPAY_10.pas is for Windows only: elsewhere a WideString is not a BSTR'}
{$ENDIF}

interface

const
  QVPA_SATISPAY_10_DLL = 'QVPA_SATISPAY_10.dll';

  QVPA_RESULT_OK = 0;          { success; VERSION and GETSTATUS always }
  QVPA_RESULT_FAILED = -1;     { failure: aErrorMessage and <ErrorText> say why }
  QVPA_RESULT_KEY_MADE = 1;    { GENERATE_KEYID: aOutput is the key id (0: failure) }

  { <Outcome> values, one per line. }
  QVPA_OUTCOME_DONE = 'done';          { result 0: go on }
  QVPA_OUTCOME_PENDING = 'pending';    { PENDING: the customer has not approved yet; DO again }
  QVPA_OUTCOME_DECLINED = 'declined';  { CANCELED or REFUNDED: take another payment }
  QVPA_OUTCOME_NOT_SENT = 'not-sent';  { refused here or before sending: nothing happened }
  QVPA_OUTCOME_REFUSED = 'refused';    { the service answered no: nothing changed there }
  QVPA_OUTCOME_UNKNOWN = 'unknown';    { the service may have acted: VERIFYTRAN first }

type
  { The type of every export, for hosts that look them up with GetProcAddress. }
  TQvpaExport = function(aXml: WideString; out aOutput: WideString;
    out aErrorMessage: WideString): SmallInt; stdcall;

{ Opens a device (driver, log id, connection, parameters); the result holds its <Handle>. }
function OPEN(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'OPEN';
{ Closes the device of <Handle>. }
function CLOSE(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'CLOSE';
{ A payment, refund or void, phase by phase (<Payment>). }
function PAY(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'PAY';
{ The last receipt again (<Reprint>). }
function REPRINT(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'REPRINT';
{ The library's state; reads no request, always 0. }
function GETSTATUS(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'GETSTATUS';
{ The day's closure (<DayClose>). }
function DAYCLOSE(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'DAYCLOSE';
{ The running totals (<GetTotals>). }
function GETTOTALS(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'GETTOTALS';
{ What became of an earlier payment, by its reference (<VerifyTran><ReceiptId>). }
function VERIFYTRAN(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'VERIFYTRAN';
{ aXml: a driver name; aOutput: its version text, or '' for an unknown name. }
function VERSION(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'VERSION';
{ aXml: 'token=<activation token>|staging=<true|false>'; aOutput: the key id (result 1). }
function GENERATE_KEYID(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'GENERATE_KEYID';

implementation

end.
