// The close shared by both encoder handles: vantorel_auto_encoder and
// vantorel_audio_encode_session are one handle type holding one encoder
// object behind its interface, so one function releases either.
#include "capi/export_alias.h"
#include "capi/pipeline/pipeline_call.h"

using namespace vantorel::capi;

extern "C" {

void vantorel_auto_encoder_close(vantorel_auto_encoder* encoder) {
  pipeline_close("vantorel_auto_encoder_close", encoder_handle(encoder));
}

VANTOREL_EXPORT_ALIAS(void, vantorel_audio_encode_session_close,
                      (vantorel_audio_encode_session * session), vantorel_auto_encoder_close)

}  // extern "C"
