{ A host in Pascal (Delphi, or Free Pascal in Delphi mode) that uses only the import unit
  QVPA_SATISPAY_10.pas: registers a key with an activation token, opens a device with it,
  takes one payment (BEGIN, DO until the customer has approved, COMMIT), verifies it by the
  till's reference, refunds part of it, calls the other exports and closes the device. Then
  it checks that the strings the exports hand back are released: 20,000 calls through the
  unit must leave the process's private memory flat, while as many through a declaration
  that keeps the strings and never releases them (the control) must make it grow. Prints a
  line per check and "N passed, N failed"; the exit code is 1 when a check failed.
  Usage: pay_host <activation token> <reference> }
program pay_host;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$APPTYPE CONSOLE}

uses
  Windows, SysUtils, QVPA_SATISPAY_10;

type
  TProcessMemoryCounters = record
    cb: DWORD;
    PageFaultCount: DWORD;
    PeakWorkingSetSize, WorkingSetSize: NativeUInt;
    QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage: NativeUInt;
    QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage: NativeUInt;
    PagefileUsage, PeakPagefileUsage: NativeUInt;
  end;

function GetProcessMemoryInfo(Process: THandle; var Counters: TProcessMemoryCounters;
  Size: DWORD): BOOL; stdcall; external 'psapi.dll';

{ The control: CLOSE declared with raw pointers for its out-strings, which are never released. }
function CloseKeepingStrings(aXml: WideString; out aOutput: Pointer;
  out aErrorMessage: Pointer): SmallInt; stdcall; external QVPA_SATISPAY_10_DLL name 'CLOSE';

const
  LOOP_CALLS = 20000;
  { A document and an error text of about 300 bytes a call: the control keeps about 6 MB. }
  LEAK_SEEN = 4 * 1024 * 1024;
  FLAT = 1024 * 1024;

var
  Passed: Integer = 0;
  Failed: Integer = 0;
  Document, ErrorMessage: WideString;

procedure Check(Ok: Boolean; const What: string);
begin
  if Ok then
  begin
    Inc(Passed);
    WriteLn('ok   ', What);
  end
  else
  begin
    Inc(Failed);
    WriteLn('FAIL ', What);
  end;
end;

{ Calls an export, keeps its result in Document and ErrorMessage, prints both, returns its code. }
function Call(const Name: string; Fn: TQvpaExport; const Request: WideString): SmallInt;
begin
  Result := Fn(Request, Document, ErrorMessage);
  WriteLn('>>> ', Name);
  WriteLn(UTF8Encode(Request));
  WriteLn('<<< ', Result);
  WriteLn(UTF8Encode(Document));
  if ErrorMessage <> '' then
    WriteLn('<<< error text: ', UTF8Encode(ErrorMessage));
end;

{ The text of <Name>...</Name> in Document, or ''. }
function Element(const Name: WideString): WideString;
var
  Start, Stop: Integer;
begin
  Result := '';
  Start := Pos('<' + Name + '>', Document);
  if Start = 0 then
    Exit;
  Start := Start + Length(Name) + 2;
  Stop := Pos('</' + Name + '>', Document);
  if Stop >= Start then
    Result := Copy(Document, Start, Stop - Start);
end;

{ The process's private committed memory: PagefileUsage, the same figure as the extended
  counters' PrivateUsage, which Wine leaves at 0. }
function PrivateBytes: Int64;
var
  Counters: TProcessMemoryCounters;
begin
  FillChar(Counters, SizeOf(Counters), 0);
  Counters.cb := SizeOf(Counters);
  if not GetProcessMemoryInfo(GetCurrentProcess, Counters, SizeOf(Counters)) then
    RaiseLastOSError;
  Result := Counters.PagefileUsage;
end;

{ A payment of 12.50 against a fresh device: key, open, pay, verify, refund, close. }
procedure Session(const Token, Reference: WideString);
var
  Name, KeyId, Handle, PaymentId, Request: WideString;
  Attempt, Code: Integer;
begin
  Code := Call('VERSION', VERSION, 'QVPA_SATISPAY_10');
  Check((Code = QVPA_RESULT_OK) and (Document <> '') and (ErrorMessage = ''),
    'VERSION names the driver''s version');
  Code := Call('VERSION', VERSION, 'NO_SUCH_DRIVER');
  Check((Code = QVPA_RESULT_OK) and (Document = ''), 'VERSION of an unknown driver is empty');

  { A driver name with a euro sign and a character outside the basic plane (a surrogate pair)
    comes back whole in the error text. }
  Name := 'QVPA_' + WideChar($20AC) + WideChar($D834) + WideChar($DD1E);
  Code := Call('OPEN', OPEN, '<Request><Driver>' + Name + '</Driver></Request>');
  Check((Code = QVPA_RESULT_FAILED) and
    (ErrorMessage = 'Payment Driver [' + Name + '] not registered.') and
    (Element('Outcome') = QVPA_OUTCOME_NOT_SENT),
    'text outside the basic plane goes in and comes back whole');

  Code := Call('GENERATE_KEYID', GENERATE_KEYID, 'token=' + Token + '|staging=false');
  KeyId := Document;
  Check((Code = QVPA_RESULT_KEY_MADE) and (KeyId <> '') and (ErrorMessage = ''),
    'GENERATE_KEYID registers a key id');

  Code := Call('OPEN', OPEN, '<Request><Driver>QVPA_SATISPAY_10</Driver><LogId>POS1</LogId>' +
    '<Connection><Type>http</Type></Connection>' +
    '<Parameters><KeyID>' + KeyId + '</KeyID></Parameters></Request>');
  Handle := Element('Handle');
  Check((Code = QVPA_RESULT_OK) and (Handle <> ''), 'OPEN answers a handle');

  Code := Call('PAY', PAY, '<Request><Handle>' + Handle + '</Handle><Payment><Action>PAY</Action>' +
    '<Phase>BEGIN</Phase><Amount>12.50</Amount><Currency>EUR</Currency>' +
    '<Reference>' + Reference + '</Reference></Payment></Request>');
  PaymentId := Element('PaymentNumber');
  Check((Code = QVPA_RESULT_OK) and (PaymentId <> '') and (Element('Outcome') = QVPA_OUTCOME_DONE),
    'BEGIN creates the payment');

  { DO fails with PENDING, in aErrorMessage as in <ErrorText>, until the customer approves. }
  Request := '<Request><Handle>' + Handle + '</Handle><Payment><Action>PAY</Action>' +
    '<Phase>DO</Phase><Attributes>' + PaymentId + '</Attributes></Payment></Request>';
  Code := Call('PAY', PAY, Request);
  Check((Code = QVPA_RESULT_FAILED) and (ErrorMessage = 'PENDING') and
    (Element('ErrorText') = ErrorMessage) and (Element('Outcome') = QVPA_OUTCOME_PENDING),
    'DO before the approval: PENDING as error text and in the document');
  Attempt := 0;
  while (Code <> QVPA_RESULT_OK) and (Attempt < 20) do
  begin
    Sleep(500);
    Code := Call('PAY', PAY, Request);
    Inc(Attempt);
  end;
  Check((Code = QVPA_RESULT_OK) and (ErrorMessage = '') and (Element('Error') = 'False'),
    'DO after the approval succeeds');

  Code := Call('PAY', PAY, '<Request><Handle>' + Handle + '</Handle><Payment><Action>PAY</Action>' +
    '<Phase>COMMIT</Phase></Payment></Request>');
  Check(Code = QVPA_RESULT_OK, 'COMMIT ends the payment');

  Code := Call('VERIFYTRAN', VERIFYTRAN, '<Request><Handle>' + Handle + '</Handle>' +
    '<VerifyTran><ReceiptId>' + Reference + '</ReceiptId></VerifyTran></Request>');
  Check((Code = QVPA_RESULT_OK) and (Element('RefundReference') = PaymentId) and
    (Element('PaymentAmount') = '12.5'), 'VERIFYTRAN finds the payment by the till''s reference');

  Code := Call('PAY', PAY, '<Request><Handle>' + Handle + '</Handle><Payment><Action>REFUND</Action>' +
    '<Amount>5.00</Amount><Currency>EUR</Currency><RefundReference><PaymentId>' + PaymentId +
    '</PaymentId></RefundReference></Payment></Request>');
  Check((Code = QVPA_RESULT_OK) and (Element('PaymentNumber') <> '') and
    (Element('PaymentNumber') <> PaymentId), 'a refund of 5.00 gets an identifier of its own');

  Code := Call('PAY', PAY, '<Request><Handle>' + Handle + '</Handle><Payment><Action>REFUND</Action>' +
    '<Amount>7.51</Amount><Currency>EUR</Currency><RefundReference><PaymentId>' + PaymentId +
    '</PaymentId></RefundReference></Payment></Request>');
  Check((Code = QVPA_RESULT_FAILED) and (ErrorMessage <> '') and
    (Element('Outcome') = QVPA_OUTCOME_REFUSED), 'a refund of more than is left is refused');

  { The other exports on the open device. }
  Code := Call('REPRINT', REPRINT, '<Request><Handle>' + Handle + '</Handle><Reprint/></Request>');
  Check((Code = QVPA_RESULT_OK) and (Element('Outcome') = QVPA_OUTCOME_DONE), 'REPRINT succeeds');
  Code := Call('GETSTATUS', GETSTATUS, '');
  Check((Code = QVPA_RESULT_OK) and (Element('DayOpened') <> ''),
    'GETSTATUS answers the state for an empty request');
  Code := Call('GETTOTALS', GETTOTALS, '<Request><Handle>' + Handle + '</Handle><GetTotals/></Request>');
  Check((Code = QVPA_RESULT_OK) and (Element('TotalAmount') = '7.5'),
    'GETTOTALS: 12.50 paid less 5.00 refunded');
  Code := Call('DAYCLOSE', DAYCLOSE, '<Request><Handle>' + Handle + '</Handle><DayClose/></Request>');
  Check((Code = QVPA_RESULT_OK) and (Element('Outcome') = QVPA_OUTCOME_DONE), 'DAYCLOSE closes the day');

  Code := Call('CLOSE', CLOSE, '<Request><Handle>' + Handle + '</Handle></Request>');
  Check(Code = QVPA_RESULT_OK, 'CLOSE');
end;

{ CLOSE of a handle never opened: a document and an error text, and nothing sent or logged. }
procedure MemoryLoops;
const
  Request: WideString = '<Request><Handle>999999</Handle></Request>';
var
  I: Integer;
  Before, Released, Kept: Int64;
  KeptOutput, KeptError: Pointer;
  Code: SmallInt;
begin
  Code := CLOSE(Request, Document, ErrorMessage);
  Check((Code = QVPA_RESULT_FAILED) and (Document <> '') and (ErrorMessage <> ''),
    'CLOSE of an unknown handle answers a document and an error text');
  for I := 1 to 1000 do
    CLOSE(Request, Document, ErrorMessage);
  Before := PrivateBytes;
  for I := 1 to LOOP_CALLS do
    CLOSE(Request, Document, ErrorMessage);
  Released := PrivateBytes - Before;
  Before := PrivateBytes;
  for I := 1 to LOOP_CALLS do
    CloseKeepingStrings(Request, KeptOutput, KeptError);
  Kept := PrivateBytes - Before;
  WriteLn(LOOP_CALLS, ' calls: private memory ', Released div 1024, ' KiB more through the unit, ',
    Kept div 1024, ' KiB more keeping the strings');
  Check(Kept >= LEAK_SEEN, 'the control that keeps the strings grows (the measure sees a leak)');
  Check(Released < FLAT, 'calls through the unit leave private memory flat');
end;

begin
  if ParamCount < 2 then
  begin
    WriteLn(ErrOutput, 'usage: pay_host <activation token> <reference>');
    Halt(2);
  end;
  try
    Session(WideString(ParamStr(1)), WideString(ParamStr(2)));
    MemoryLoops;
  except
    on E: Exception do
      Check(False, 'no exception: ' + E.ClassName + ': ' + E.Message);
  end;
  WriteLn(Format('%d passed, %d failed', [Passed, Failed]));
  if Failed > 0 then
    Halt(1);
end.
