// DNSRequest and DNSResponse: the engine's resolver answering the control
// half, whose clients have no resolver of their own.
#include "engine/dns_commands.h"

#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "server/engine_messages.h"
#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"

namespace {

// One question that waits for the resolver. The answer repeats what the
// control half sent; asked is the name the resolver was given last, which
// moves along a CNAME chain as answers enter the cache.
struct dns_question {
    str adr;
    str type;
    str arg;
    str asked;
    int rounds = 0;
};

std::map<int32_t, dns_question> questions GUARDED_BY(srv_run_mutex);
int32_t last_question_id GUARDED_BY(srv_run_mutex) = 0;

int32_t new_question_id() REQUIRES(srv_run_mutex)
{
    do {
        last_question_id = last_question_id == INT32_MAX ? 1 : last_question_id + 1;
    } while (questions.count(last_question_id) != 0);
    return last_question_id;
}

void log_dns(int level, const str& text)
{
    if (log_enabled(log_category::DNS, level)) log_add_message(log_category::DNS, level, 0, text, empty_str);
}

void answer_to_soap(int32_t id) REQUIRES(srv_run_mutex);

// Hands the question to the resolver under the name it has reached; a name
// the resolver refuses is answered empty at once, so the asker never waits
// for a callback that will not come.
void ask_resolver(int32_t id, dns_question& question) REQUIRES(srv_run_mutex)
{
    question.rounds++;
    if (resolver.request_dns(question.asked, dns_record_type(question.type), callback_argument(answer_to_soap, id)))
        return;
    const dns_question refused = question;
    questions.erase(id);
    post_dns_response(refused.adr, refused.type, str(), refused.arg);
}

// The resolver's completion: the answer is now in the cache, or the name
// reached a CNAME whose target must be asked in turn.
void answer_to_soap(int32_t id)
{
    srv_run_mutex.must_own();
    auto found = questions.find(id);
    if (found == questions.end()) return;
    dns_question& question = found->second;
    const str name = resolver.follow_cname(question.adr);
    str result;
    if (resolver.cache_lookup(name, dns_record_type(question.type), result)) {
        const dns_question answered = question;
        questions.erase(found);
        post_dns_response(answered.adr, answered.type, result, answered.arg);
        return;
    }
    // An answer that moved the chain nowhere (a CNAME loop, records of other
    // names only) would otherwise be asked for without end.
    if (name == question.asked || question.rounds > dns_max_cname_chain) {
        if (log_enabled(log_category::DNS, 5)) {
            log_dns(5, str::sprintf("DNS: No answer for %s after %d queries, answered empty",
                                    str::make_arg(question.adr), str::make_arg(question.rounds)));
        }
        const dns_question unanswered = question;
        questions.erase(found);
        post_dns_response(unanswered.adr, unanswered.type, str(), unanswered.arg);
        return;
    }
    question.asked = name;
    ask_resolver(id, question);
}

}  // namespace

int dns_record_type(const str& type)
{
    if (type == "aaaa") return dns_code_aaaa;
    if (type == "srv") return dns_code_srv;
    if (type == "naptr") return dns_code_naptr;
    return dns_code_a;
}

void soap_dns_request(const dns_request_command& command)
{
    srv_run_mutex.must_own();
    const str& adr = command.adr;
    const str type = command.type.empty() ? str("a") : command.type;
    const str& arg = command.arg;
    const int record_type = dns_record_type(type);
    if (adr.empty()) {
        // Refused with the resolver's own log line; there is nothing to answer for.
        resolver.request_dns(adr, record_type, callback_argument());
        return;
    }
    const str name = resolver.follow_cname(adr);
    str result;
    if (resolver.cache_lookup(name, record_type, result)) {
        post_dns_response(adr, type, result, arg);
        return;
    }
    if (questions.size() >= size_t(max_dns_questions)) {
        if (log_enabled(log_category::DNS, 3)) {
            log_dns(3, str::sprintf("DNS: %d questions of the control half wait already, %s answered empty",
                                    str::make_arg(max_dns_questions), str::make_arg(adr)));
        }
        post_dns_response(adr, type, str(), arg);
        return;
    }
    const int32_t id = new_question_id();
    dns_question& question = questions[id];
    question.adr = adr;
    question.type = type;
    question.arg = arg;
    question.asked = name;
    ask_resolver(id, question);
}

int dns_questions_waiting()
{
    return int(questions.size());
}
