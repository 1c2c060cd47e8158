/*
 * Runs one export call's operation on a device: Process resets the record, reads the request into
 * the wrapper's handler, leases the device through GetDevice, runs the operation inside Guarded
 * and ends with Conclude. Guarded turns a thrown failure into ErrorText and sets fThrown, while a
 * record that the device returns is kept whole, its own error included. The device's last exchange
 * is copied into fExchange while the lease is still held, and Conclude combines it with fThrown to
 * choose the Outcome. Format is called after Process and only renders the record.
 */
#include "driver/payment_wrapper.h"

#include <exception>
#include <new>
#include <type_traits>

#include "base/application.h"
#include "base/error.h"
#include "base/text.h"

namespace qvpa {

kPaymentWrapper::kPaymentWrapper(DriverRegistry& aRegistry, DeviceTable& aDevices)
    : fRegistry(aRegistry), fDevices(aDevices) {}

kPaymentWrapper::~kPaymentWrapper() = default;

// A positive handle only looks up an open device and ignores the driver name; 0 or a negative
// handle counts as none. Only then, and only with aCreate, is the registry asked, and the creator
// runs inside Add, which gives the new device its handle.
DeviceLease kPaymentWrapper::GetDevice(bool aCreate) {
  const int32_t handle = fHandler.DeviceHandle();
  if (handle > 0) {
    DeviceLease lease = fDevices.Acquire(handle);
    if (!lease) throw EQVError(u"Device Handle not found");
    return lease;
  }
  if (!aCreate) throw EQVError(u"Payment Device has not previously opened");
  const kPaymentClass create = fRegistry.Find(fHandler.Driver());
  if (create == nullptr) {
    throw EQVError(u"Payment Driver [" + fHandler.Driver() + u"] not registered.");
  }
  return fDevices.Add([&] { return create(fHandler); });
}

template <class R>
void kPaymentWrapperOf<R>::ResetResult() {
  // Error starts true so that a block that throws before the record is assigned still reports a
  // failure.
  fResult = R{};
  fResult.Error = true;
  fExchange = kPaymentDevice::Exchange::kNone;
  fThrown = false;
  // VERIFYTRAN shares this record type, so it gets the same Other defaults.
  if constexpr (std::is_same_v<R, _int_PAY_result>) {
    fResult.TransactionType = qvPaymentTransactionType::ptt_Other;
    fResult.PaymentNetwork = qvPaymentNetwork::Other;
  }
}

template <class R>
void kPaymentWrapperOf<R>::Format(std::u16string& aOutput, std::u16string& aErrorMessage,
                                  int16_t& aResult) const {
  RenderedResult rendered = RenderResult(fResult);
  aOutput = std::move(rendered.Output);
  aErrorMessage = std::move(rendered.ErrorMessage);
  aResult = rendered.Result;
}

template <class R>
template <class Body>
void kPaymentWrapperOf<R>::Guarded(Body&& aBody) {
  try {
    aBody();
    return;
  } catch (const EQVError& e) {
    fResult.ErrorText = e.Message();
  } catch (const std::bad_alloc&) {
    fResult.ErrorText = u"Out of memory";
  } catch (const std::exception& e) {
    fResult.ErrorText = FromUtf8(e.what());
  } catch (...) {
    fResult.ErrorText = u"Unexpected failure";
  }
  fThrown = true;
}

template <class R>
void kPaymentWrapperOf<R>::Conclude() {
  using Exchange = kPaymentDevice::Exchange;
  if (!fResult.Error) {
    fResult.Outcome = qvOutcome::oc_Done;
    return;
  }
  // An error record whose Outcome the driver already set keeps it; only Unset is derived from the
  // exchange.
  if (fResult.Outcome != qvOutcome::oc_Unset) return;
  switch (fExchange) {
    case Exchange::kNone:
    case Exchange::kNotSent:
      fResult.Outcome = qvOutcome::oc_NotSent;
      break;
    case Exchange::kRefused:
      // A refusal returned by the operation stays refused; after a throw the record is the reset
      // one, so the outcome is unknown.
      fResult.Outcome = fThrown ? qvOutcome::oc_Unknown : qvOutcome::oc_Refused;
      break;
    case Exchange::kAnswered:
    case Exchange::kUnknown:
      fResult.Outcome = qvOutcome::oc_Unknown;
      break;
  }
}

template <class R>
void kPaymentWrapperOf<R>::RunDeviceOperation(
    const std::u16string& aXml, qvPaymentHandlerDocumentTypes aTypes,
    R (kPaymentDevice::*aOperation)(kPaymentHandler&)) {
  ResetResult();
  Guarded([&] {
    Handler().Deserialize(aXml, aTypes);
    const DeviceLease device = GetDevice(true);
    kPaymentDevice& payment_device = device.Device();
    payment_device.ResetExchange();
    // Read even when the operation throws: a failure after a request went out is unknown.
    struct ExchangeReader {
      kPaymentDevice& device;
      kPaymentDevice::Exchange& into;
      ~ExchangeReader() { into = device.LastExchange(); }
    } reader{payment_device, fExchange};
    // A throw skips this assignment, which leaves the reset record in place.
    fResult = (payment_device.*aOperation)(Handler());
  });
  Conclude();
}

void kPaymentWrapper_OPEN::Process(const std::u16string& aXml) {
  ResetResult();
  Guarded([&] {
    Handler().Deserialize(aXml, {qvPaymentHandlerDocumentType::dt_Open});
    // The temporary lease is released at the end of this statement; only the handle is kept.
    fResult.Handle = GetDevice(true).Device().Handle();
    fResult.Error = false;
  });
  Conclude();
  // A device that could not be opened has no log of its own: the reason goes to the
  // application log.
  if (fResult.Error) {
    if (tQV_Application* app = QVApplication()) {
      app->Log(tQV_MessageType::let_error, u"OPEN failed: " + fResult.ErrorText);
    }
  }
}

void kPaymentWrapper_CLOSE::Process(const std::u16string& aXml) {
  ResetResult();
  Guarded([&] {
    Handler().Deserialize(aXml, qvPaymentHandlerDocumentTypes{});
    // With false, a request without a positive handle fails instead of creating a device just to
    // close it.
    DeviceLease device = GetDevice(false);
    Devices().Close(device);
    fResult.Error = false;
  });
  Conclude();
}

void kPaymentWrapper_PAY::Process(const std::u16string& aXml) {
  RunDeviceOperation(aXml, {qvPaymentHandlerDocumentType::dt_Pay}, &kPaymentDevice::Pub_Pay);
}

void kPaymentWrapper_REPRINT::Process(const std::u16string& aXml) {
  RunDeviceOperation(aXml, {qvPaymentHandlerDocumentType::dt_PayReprint},
                     &kPaymentDevice::Pub_Reprint);
}

void kPaymentWrapper_GETSTATUS::Process(const std::u16string&) {
  ResetResult();
  // Error is cleared without reading aXml, so Conclude gives done for any input.
  fResult.Error = false;
  Conclude();
}

void kPaymentWrapper_DAYCLOSE::Process(const std::u16string& aXml) {
  RunDeviceOperation(aXml, {qvPaymentHandlerDocumentType::dt_DayClose},
                     &kPaymentDevice::Pub_DayClose);
}

void kPaymentWrapper_GETTOTALS::Process(const std::u16string& aXml) {
  RunDeviceOperation(aXml, {qvPaymentHandlerDocumentType::dt_GetTotals},
                     &kPaymentDevice::Pub_GetTotals);
}

void kPaymentWrapper_VERIFYTRAN::Process(const std::u16string& aXml) {
  RunDeviceOperation(aXml, {qvPaymentHandlerDocumentType::dt_VerifyTran},
                     &kPaymentDevice::Pub_VerifyTran);
}

// VERIFYTRAN uses the PAY record, so seven instantiations serve all eight wrappers.
template class kPaymentWrapperOf<_int_OPEN_result>;
template class kPaymentWrapperOf<_int_CLOSE_result>;
template class kPaymentWrapperOf<_int_PAY_result>;
template class kPaymentWrapperOf<_int_REPRINT_result>;
template class kPaymentWrapperOf<_int_GETSTATUS_result>;
template class kPaymentWrapperOf<_int_DAYCLOSE_result>;
template class kPaymentWrapperOf<_int_GETTOTALS_result>;

}  // namespace qvpa
