#include "server/handlers/wbs_rewrite_rule.h"

#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qou_escape.h"

namespace {

struct FlagWord {
  const char* word;
  u32 bit;
};

const FlagWord kFlagWords[] = {{"redirect", WBS_REWRITE_301},
#define WBS_REWRITE_FLAG_WORD(name, bit, word) {word, bit},
                               WBS_REWRITE_FLAGS(WBS_REWRITE_FLAG_WORD)
#undef WBS_REWRITE_FLAG_WORD
};

struct RedirectStatus {
  u32 bit;
  u32 status;
};

// In the order a rule's status is chosen: the first bit set wins.
constexpr RedirectStatus kRedirectStatuses[] = {
    {WBS_REWRITE_301, 301}, {WBS_REWRITE_302, 302}, {WBS_REWRITE_303, 303},
    {WBS_REWRITE_307, 307}, {WBS_REWRITE_200, 200},
};

u32 bitOfWord(const char* word, u32 length) {
  for (const FlagWord& flag : kFlagWords) {
    if (std::strlen(flag.word) == length && std::memcmp(flag.word, word, length) == 0) {
      return flag.bit;
    }
  }
  return 0;
}

bool isHostNameByte(u8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool isPort(const char* text, u32 length) {
  if (length == 0 || length > 5) {
    return false;
  }
  u32 port = 0;
  for (u32 i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    port = port * 10 + static_cast<u32>(text[i] - '0');
  }
  return port >= 1 && port <= 65535;
}

}  // namespace

u32 wbsRewriteStatusOf(u32 flags) {
  for (const RedirectStatus& redirect : kRedirectStatuses) {
    if ((flags & redirect.bit) != 0) {
      return redirect.status;
    }
  }
  return 0;
}

u32 wbsRewriteBitOf(u32 status) {
  for (const RedirectStatus& redirect : kRedirectStatuses) {
    if (redirect.status == status) {
      return redirect.bit;
    }
  }
  return 0;
}

bool wbsIsPlainHost(const char* text, u32 length) {
  if (text == nullptr || length == 0) {
    return false;
  }
  const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
  u32 nameLength = colon == nullptr ? length : static_cast<u32>(colon - text);
  if (nameLength == 0) {
    return false;
  }
  for (u32 i = 0; i < nameLength; ++i) {
    if (!isHostNameByte(static_cast<u8>(text[i]))) {
      return false;
    }
  }
  return colon == nullptr || isPort(colon + 1, length - nameLength - 1);
}

RewriteRule::RewriteRule(const char* expression, const char* flagWords, const char* firstTemplate,
                         const char* secondTemplate)
    : QoRegex(expression) {
  readFlagWords(flagWords);
  if ((flags & (WBS_REWRITE_HOST | WBS_REWRITE_PATH)) == 0) {
    flags |= WBS_REWRITE_PATH;
  }
  assignTemplates(firstTemplate, secondTemplate);
  if ((flags & kWbsRewriteActions) == 0) {
    qoErr << "Warning: Rewrite rule must have at least one rewrite flag set. Assuming 301.\n"
          << *this << "\n";
    flags |= WBS_REWRITE_301;
  }
}

void RewriteRule::readFlagWords(const char* flagWords) {
  const char* at = flagWords == nullptr ? "" : flagWords;
  while (*at != '\0') {
    while (*at == ' ' || *at == '\t') {
      ++at;
    }
    const char* end = at;
    while (*end != '\0' && *end != ' ' && *end != '\t') {
      ++end;
    }
    u32 length = static_cast<u32>(end - at);
    if (length == 0) {
      break;
    }
    u32 bit = bitOfWord(at, length);
    if (bit == 0) {
      QoCbuf word(at, length);
      qoErr << "Found invalid rewrite rule flag: " << word.buffer() << "\n";
    }
    flags |= bit;
    at = end;
  }
}

void RewriteRule::assignTemplates(const char* firstTemplate, const char* secondTemplate) {
  if (firstTemplate != nullptr && secondTemplate != nullptr) {
    hostTemplate = QoSymbol(firstTemplate);
    pathTemplate = QoSymbol(secondTemplate);
    u32 both = WBS_REWRITE_HOST | WBS_REWRITE_PATH;
    if ((flags & both) != both) {
      qoErr << "Warning: HOST and PATH strings given. Flags should be set to host and path.\n"
            << *this << "\n";
    }
    flags |= both;
    return;
  }
  const char* only = firstTemplate != nullptr ? firstTemplate : secondTemplate;
  if (only == nullptr) {
    return;
  }
  if ((flags & WBS_REWRITE_HOST) != 0) {
    hostTemplate = QoSymbol(only);
  } else {
    pathTemplate = QoSymbol(only);
  }
}

bool RewriteRule::takesPart(u32 status) const {
  if (status == 0) {
    return true;
  }
  if ((flags & WBS_REWRITE_IN_PLACE) != 0) {
    return false;
  }
  return (flags & wbsRewriteBitOf(status)) != 0;
}

bool RewriteRule::apply(const char* hostText, const char* pathText, RewriteOutcome& outcome) const {
  bool onHost = (flags & WBS_REWRITE_HOST) != 0;
  bool onPath = (flags & WBS_REWRITE_PATH) != 0;
  // A copy: the texts may be the outcome's buffers, which the templates refill while the
  // captures still point into the subject.
  QoCbuf subject;
  if (onHost) {
    subject << hostText;
  }
  if (onPath) {
    subject << pathText;
  }
  QoRegexMatch found;
  if (!match(subject.buffer(), found, subject.cursor())) {
    return false;
  }
  QoCbuf newHost;
  if (hostTemplate.id() != 0) {
    found.substitute(hostTemplate.text(), newHost);
    if (!wbsIsPlainHost(newHost.buffer(), newHost.cursor())) {
      qoErr << "Rewrite rule gave a host that is not a plain host name: "
            << qouEscaped(newHost.buffer(), false) << "\n";
      return false;
    }
    outcome.hasHost = true;
    outcome.newHost.swap(newHost);
  }
  if (pathTemplate.id() != 0) {
    found.substitute(pathTemplate.text(), outcome.newPath);
    outcome.hasPath = true;
  }
  if ((flags & WBS_REWRITE_STRIP_ARGS) != 0) {
    outcome.stripArgs = true;
  }
  outcome.status = wbsRewriteStatusOf(flags);
  return true;
}

QoStream& operator<<(QoStream& stream, const RewriteRule& rule) {
  stream << "RewriteRule: " << static_cast<const QoRegex&>(rule);
  if (rule.hostTemplate.id() != 0) {
    stream << ", host: \"" << rule.hostTemplate.text() << "\"";
  }
  if (rule.pathTemplate.id() != 0) {
    stream << ", path: \"" << rule.pathTemplate.text() << "\"";
  }
  stream << ", flags: ";
#define WBS_REWRITE_FLAG_DUMP(name, bit, word) \
  if ((rule.flags & (bit)) != 0) {             \
    stream << word << " ";                     \
  }
  WBS_REWRITE_FLAGS(WBS_REWRITE_FLAG_DUMP)
#undef WBS_REWRITE_FLAG_DUMP
  return stream;
}
