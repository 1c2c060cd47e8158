#!/usr/bin/env bash
# What the till is told (<Outcome>, docs/integrating.md "The outcome of a result") when money
# moves under faults, played by the Windows qvpa-host against a running simulator started with
# --accept-after 1 and the given activation token, its authority trusted by the Wine prefix.
# Each call is a qvpa-host run of its own: a request repeated in a new process shares only the
# payment journal on disk with the first (same QVPA_LOG_DIR, KeyID and LogId), and must find
# the first sending's Idempotency-Key there. The simulator's side is read through its control
# resources. Called by tools/windows-test.sh.
# Usage: outcomes_test.sh <ca.pem> <sim port> <token> <windows bin> <work dir> <wine loader>...
set -euo pipefail
CA=$1 PORT=$2 TOKEN=$3 BIN=$4 OUT=$5
shift 5
WINE=("$@")
HERE=$(cd "$(dirname "$0")" && pwd)
CONTROL="https://127.0.0.1:$PORT/control"
mkdir -p "$OUT/logs"
export QVPA_LOG_DIR="Z:$OUT/logs"
# Wine matches server names against DNS names only, hence localhost.
export QVPA_SATISPAY_HOST="localhost:$PORT" QVPA_SATISPAY_STAGING_HOST="localhost:$PORT"
STAMP=$(date +%H%M%S)

fail() { echo "FAILED: $*" >&2; exit 1; }
# A control connection may meet the refusal window of a close_after fault: tried again.
control() { curl -sS --fail --retry 5 --retry-delay 1 --retry-all-errors --cacert "$CA" "$@"; }
# fault <json>: plans one fault; fault_used: fails unless every planned fault was met.
fault() { control -d "$1" "$CONTROL/faults" > /dev/null; }
fault_used() {
  [[ $(control "$CONTROL/faults") == '{"faults":[]}' ]] || { control -X DELETE "$CONTROL/faults"; fail "$1: the fault was never met"; }
}
host() {
  local out=$1
  shift
  "${WINE[@]}" "$BIN/qvpa-host.exe" --library "$BIN/QVPA_SATISPAY_10.dll" "$@" > "$out" 2>&1
}
# device_log: the device's log lines of the driver's own steps, for a failure's report.
device_log() {
  echo "device log ($OUT/logs/LogFiles/Payment):"
  grep -rhs --include='*.log' 'kSATISPAY\.' "$OUT/logs/LogFiles/Payment" | tr -d '\r' | tail -n 40
}

host "$OUT/keyid.out" GENERATE_KEYID --text "token=$TOKEN|staging=false" || true
export QVPA_KEYID
QVPA_KEYID=$(tr -d '\r' < "$OUT/keyid.out" | sed -n '/^--- GENERATE_KEYID$/{n;p}')
[[ -n "$QVPA_KEYID" ]] || { cat "$OUT/keyid.out"; fail "no key id from GENERATE_KEYID"; }

# paid <name> <amount>: a payment its customer approved; prints its PaymentNumber.
paid() {
  AMOUNT=$2 REFERENCE="OUT-$1-$STAMP" host "$OUT/$1-paid.out" --script "Z:$HERE/outcomes_paid.script" ||
    { cat "$OUT/$1-paid.out" >&2; fail "$1: the payment was not paid"; }
  tr -d '\r' < "$OUT/$1-paid.out" | sed -n 's:.*<PaymentNumber>\(.*\)</PaymentNumber>.*:\1:p' | tail -n 1
}
# call <name> <result> <Outcome> <Payment element>: one PAY in a new process; its result code
# and Outcome must be the ones given. Sets ANSWER_ID to the PaymentNumber answered, if any.
call() {
  local name=$1 want_result=$2 want_outcome=$3 out="$OUT/$1.out" result outcome
  PAYMENT=$4 host "$out" --script "Z:$HERE/outcomes_call.script" ||
    { cat "$out"; device_log; fail "$name: qvpa-host failed"; }
  # The PAY's own answer: from its "--- PAY" line to its "--- result:" line.
  read -r result outcome ANSWER_ID < <(tr -d '\r' < "$out" | awk '
    /^--- PAY$/ { on = 1; outcome = "-"; id = "-" }
    on && /<Outcome>/ { sub(/.*<Outcome>/, ""); sub(/<\/Outcome>.*/, ""); outcome = $0 }
    on && /<PaymentNumber>/ { sub(/.*<PaymentNumber>/, ""); sub(/<\/PaymentNumber>.*/, ""); id = $0 }
    on && /^--- result: / { print $3, outcome, id; on = 0 }') || true
  [[ "$result" == "$want_result" && "$outcome" == "$want_outcome" ]] ||
    { cat "$out"; device_log; fail "$name: result $result, Outcome $outcome; $want_result, $want_outcome expected"; }
  echo "$name: result $result, Outcome $outcome"
}
# refunded <payment id>: "<count> <sum of amount_unit>" of the refunds the simulator holds for it.
refunded() {
  control "$CONTROL/payments?parent_payment_uid=$1" | python3 -c '
import json, sys
data = json.load(sys.stdin)["data"]
print(len(data), sum(p["amount_unit"] for p in data))'
}
do_xml() { echo "<Payment><Action>PAY</Action><Phase>DO</Phase><Attributes>$1</Attributes></Payment>"; }

# A refund whose answer is lost (the service carried it out, then the network went for 1.5 s):
# unknown. The same refund repeated later by a new process is sent with the same key: done,
# and the money went back once.
first=$(paid refund 25.00)
refund="<Payment><Action>REFUND</Action><Amount>10.00</Amount><Currency>EUR</Currency><RefundReference><PaymentId>$first</PaymentId></RefundReference></Payment>"
fault '{"kind":"close_after","method":"POST","path":"/g_business/v1/payments","refuse_ms":1500}'
call "REFUND, its answer lost" -1 unknown "$refund"
sleep 2
fault_used "REFUND, its answer lost"
call "the same REFUND repeated" 0 done "$refund"
read -r count sum < <(refunded "$first") || true
[[ $sum -eq 1000 ]] || { device_log; fail "$sum hundredths refunded in $count refunds of $first, 1000 expected"; }
echo "the simulator holds $sum hundredths refunded of $first, in $count refund"

# A read the service refused is no answer about the payment: unknown.
fault '{"kind":"status","status":403,"code":70,"method":"GET"}'
call "DO of a paid payment, its read refused" -1 unknown "$(do_xml "$first")"
fault_used "DO of a paid payment, its read refused"

# A payment its customer has not approved yet (the first read answers PENDING): pending.
call "BEGIN" 0 done "<Payment><Action>PAY</Action><Phase>BEGIN</Phase><Amount>4.00</Amount><Currency>EUR</Currency><Reference>OUT-waiting-$STAMP</Reference></Payment>"
call "DO of a payment still waiting" -1 pending "$(do_xml "$ANSWER_ID")"

# A ROLLBACK of a paid payment whose answer is lost: unknown, and the full refund made once.
second=$(paid rollback 7.00)
fault '{"kind":"close_after","method":"PUT"}'
call "ROLLBACK of a paid payment, its answer lost" -1 unknown "<Payment><Action>PAY</Action><Phase>ROLLBACK</Phase><Attributes>$second</Attributes></Payment>"
fault_used "ROLLBACK of a paid payment, its answer lost"
read -r count sum < <(refunded "$second") || true
[[ $count -eq 1 && $sum -eq 700 ]] || { device_log; fail "$sum hundredths refunded in $count refunds of $second, 700 in 1 expected"; }
echo "the simulator holds $sum hundredths refunded of $second, in $count refund"
