// The answers to refused connections over real loopback sockets: each
// refusal's fixed text, the answer followed by the end of the sending side,
// and the bound on refusals answered at once, past which a refused
// connection is closed unanswered until the answered ones have gone.
#include "net/transport/refusal_answers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/read.hpp>

#include "bounded_io.hpp"

namespace orvel::net {
namespace {

// A connected pair on loopback: the client's end and the server's.
struct Pair {
  tcp::socket client;
  tcp::socket server;
};

Pair connect_pair(asio::io_context& io, tcp::acceptor& acceptor) {
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return Pair{std::move(client), std::move(server)};
}

// Everything the client's end receives until the server's end shuts its
// sending side.
std::string read_to_end(tcp::socket& socket) {
  std::string bytes;
  error_code ec;
  asio::read(socket, asio::dynamic_buffer(bytes), ec);
  return bytes;
}

TEST(RefusalAnswers, EachRefusalNamesItsLimitAndWhenToTryAgain) {
  const RefusalAnswers answers(
      AddressLimits{.max_connections = 7, .connects_per_second = 3, .connect_burst = 9, .max_server_connections = 4});
  EXPECT_EQ(answers.text(Admission::too_many_connections),
            "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 58\r\n"
            "Retry-After: 5\r\nConnection: close\r\n\r\n"
            "Too many connections from this address: 7 at once at most.");
  EXPECT_EQ(answers.text(Admission::opening_too_fast),
            "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 75\r\n"
            "Retry-After: 1\r\nConnection: close\r\n\r\n"
            "Connections opened too fast from this address: 3 a second at most, after 9.");
  // The server's total is not the address's: another status, the same form.
  EXPECT_EQ(answers.text(Admission::server_full),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 42\r\n"
            "Retry-After: 5\r\nConnection: close\r\n\r\n"
            "The server is full: 4 connections at once.");
  EXPECT_EQ(answers.text(Admission::admitted), "") << "an admitted connection has nothing to be told";
}

TEST(RefusalAnswers, AnswersAFewAtOnceAndClosesTheRestUnanswered) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto answers = std::make_shared<RefusalAnswers>(AddressLimits{}, 2);
  const std::string text(answers->text(Admission::too_many_connections));

  std::vector<Pair> pairs;
  for (int i = 0; i < 4; ++i) {
    pairs.push_back(connect_pair(io, acceptor));
    answers->answer(std::move(pairs.back().server), Admission::too_many_connections);
  }
  EXPECT_EQ(answers->answering(), 2U);
  EXPECT_EQ(read_to_end(pairs[0].client), text);
  EXPECT_EQ(read_to_end(pairs[1].client), text);
  EXPECT_EQ(read_to_end(pairs[2].client), "") << "past the bound: closed unanswered";
  EXPECT_EQ(read_to_end(pairs[3].client), "");

  // The answered clients end their side: their places are free again.
  for (Pair& pair : pairs) pair.client.close();
  io.run_for(std::chrono::seconds(5));
  EXPECT_EQ(answers->answering(), 0U);
  Pair again = connect_pair(io, acceptor);
  answers->answer(std::move(again.server), Admission::opening_too_fast);
  EXPECT_EQ(read_to_end(again.client), answers->text(Admission::opening_too_fast));
}

TEST(RefusalAnswers, EndsAConnectionItsClientKeepsOpenAfterTheDrainTime) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto answers = std::make_shared<RefusalAnswers>(AddressLimits{});
  Pair pair = connect_pair(io, acceptor);
  answers->answer(std::move(pair.server), Admission::too_many_connections);
  EXPECT_EQ(answers->answering(), 1U);
  // The client keeps its socket open and sends nothing: the server's end
  // goes all the same.
  io.run_for(RefusalAnswers::drain_time * 10);
  EXPECT_EQ(answers->answering(), 0U);
  EXPECT_EQ(read_to_end(pair.client), answers->text(Admission::too_many_connections));
}

}  // namespace
}  // namespace orvel::net
