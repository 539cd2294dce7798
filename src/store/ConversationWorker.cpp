#include "store/ConversationWorker.h"

ConversationWorker::ConversationWorker()
{
    m_pool.setMaxThreadCount(1); // one thread: work is done in the order of priority and posting
    m_pool.setExpiryTimeout(-1);
}

ConversationWorker::~ConversationWorker()
{
    m_pool.waitForDone();
}

void ConversationWorker::post(std::function<void()> work, int priority)
{
    m_pool.start(std::move(work), priority);
}
