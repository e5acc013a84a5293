/*
 * Hands the engine a local consumer, finished only if the run doesn't throw.
 */
#include "console_consumer.hpp"
#include "front.hpp"

void run_front(const fast::RunRequest& request) {
  ConsoleConsumer console;
  fast::run(request, console);
  console.finish();
}
