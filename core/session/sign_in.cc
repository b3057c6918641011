#include "core/session/sign_in.h"

#include <fmt/format.h>

#include <array>
#include <variant>

#include "core/crypto/base64.h"
#include "core/crypto/kdf.h"
#include "core/crypto/sealed.h"
#include "core/crypto/unicode.h"
#include "core/json/record_reader.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::array<std::string_view, 3> kAuthParamsFields = {"kdf", "salt", "iters"};
constexpr std::array<std::string_view, 2> kLoginResultFields = {"token", "wrapped_master"};

// Reads a success reply as a record; any fault is BadShape "Failed to read JSON: {}".
template <typename Record, typename Reader>
[[nodiscard]] std::expected<Record, SessionError> read_reply(const HttpResponse& reply,
                                                             Reader reader) {
  auto fail = [](const std::string& what) {
    return std::unexpected(
        SessionError::from_api(ApiError::bad_shape(fmt::format("Failed to read JSON: {}", what))));
  };
  auto value = parse_json_strict(reply.body);
  if (!value) {
    return fail(value.error());
  }
  std::expected<Record, std::string> record = reader(*value);
  if (!record) {
    return fail(record.error());
  }
  return std::move(*record);
}

[[nodiscard]] std::expected<AuthParams, SessionError> fetch_auth_params(const ApiClient& client,
                                                                        const std::string& email) {
  ApiCall call;
  call.path = "/api/v1/auth/params";
  call.query = {{"email", email}};
  call.authorized = false;
  auto reply = send_call(client, call);
  if (!reply) {
    return std::unexpected(SessionError::from_api(std::move(reply.error())));
  }
  return read_reply<AuthParams>(*reply, auth_params_from_value);
}

[[nodiscard]] std::expected<LoginResult, SessionError> send_login(
    const ApiClient& client, const std::string& email, const Key32& auth_key,
    std::string_view device, const std::optional<std::string>& code) {
  ApiCall call;
  call.method = "POST";
  call.path = "/api/v1/auth/login";
  call.authorized = false;
  std::string auth_key_b64 = encode_base64(auth_key.view());
  OrderedJson body = OrderedJson::object();
  body["email"] = email;
  body["auth_key"] = auth_key_b64;
  body["device"] = device;
  if (code) {
    body["code"] = *code;
  }
  wipe(auth_key_b64);
  call.body = std::move(body);
  HttpRequest request = build_request(client, call);
  wipe(call.body->at("auth_key").get_ref<std::string&>());
  HttpResult result = client.agent->send(request);
  wipe(*request.body);

  auto reply = check_reply(std::move(result));
  if (!reply) {
    const ApiError& e = reply.error();
    if (e.kind == ApiError::Kind::Server && e.code == "totp_required") {
      return std::unexpected(SessionError::of(SessionError::Kind::TotpRequired));
    }
    if (e.kind == ApiError::Kind::Server && e.code == "bad_totp") {
      return std::unexpected(SessionError::of(SessionError::Kind::BadTotp));
    }
    return std::unexpected(SessionError::from_api(e));
  }
  return read_reply<LoginResult>(*reply, login_result_from_value);
}

[[nodiscard]] std::expected<Key32, SessionError> open_master_key(
    const Key32& kek, const std::string& wrapped_master) {
  auto opened = open_b64(kek, wrapped_master);
  if (!opened) {
    return std::unexpected(SessionError::from_crypto(std::move(opened.error())));
  }
  SecretBytes plain(std::move(*opened));
  if (plain.size() != Key32::kSize) {
    return std::unexpected(
        SessionError::from_crypto(CryptoError::invalid_key_length(plain.size())));
  }
  return Key32(plain.view());
}

}  // namespace

[[nodiscard]] std::expected<AuthParams, std::string> auth_params_from_value(const Json& value) {
  VANDU_TRY(const RecordReader r,
            RecordReader::open(value, "struct AuthParams", kAuthParamsFields, true));
  AuthParams params;
  VANDU_TRY(params.kdf, r.string("kdf"));
  VANDU_TRY(params.salt, r.string("salt"));
  VANDU_TRY(params.iters, r.u32("iters"));
  return params;
}

[[nodiscard]] std::expected<LoginResult, std::string> login_result_from_value(const Json& value) {
  VANDU_TRY(const RecordReader r,
            RecordReader::open(value, "struct LoginResult", kLoginResultFields, true));
  LoginResult result;
  VANDU_TRY(result.token, r.string("token"));
  VANDU_TRY(result.wrapped_master, r.string("wrapped_master"));
  return result;
}

std::string device_name(const std::optional<std::string>& host) {
  return fmt::format("Vandu Desktop {} ({})", kClientVersion,
                     host && !host->empty() ? *host : std::string("unknown-host"));
}

std::string normalise_email(std::string_view email) {
  return lower_case(trim_white_space(email));
}

[[nodiscard]] std::expected<SessionRef, SessionError> session_login(
    std::string_view server, std::string_view email, std::string_view password,
    std::string_view device, const std::optional<std::string>& code) {
  ApiClient client = new_api_client(std::string(server));
  const std::string normalised = normalise_email(email);

  VANDU_TRY(const AuthParams params, fetch_auth_params(client, normalised));

  auto stretched = stretch_password(params.kdf, params.salt, params.iters, password);
  if (!stretched) {
    if (auto* unsupported = std::get_if<UnsupportedKdf>(&stretched.error())) {
      return std::unexpected(SessionError::unsupported_kdf(unsupported->kdf));
    }
    return std::unexpected(SessionError::from_crypto(std::get<CryptoError>(stretched.error())));
  }
  // The three intermediate keys are Key32 values: each wipes itself when this function returns,
  // whatever the outcome.
  const Key32 auth_key = hkdf_sha256(*stretched, kAuthLabel);
  const Key32 kek = hkdf_sha256(*stretched, kKekLabel);

  VANDU_TRY(const LoginResult login, send_login(client, normalised, auth_key, device, code));
  VANDU_TRY(const Key32 master, open_master_key(kek, login.wrapped_master));

  client.token = login.token;
  return std::make_shared<ApiSession>(std::move(client), normalised, master);
}

}  // namespace vandu
