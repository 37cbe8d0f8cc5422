# The two POP3 ways, the receive workers and the start of a receive run.
target_sources(mailcore PRIVATE
  Pop3Retrieval.h Pop3Retrieval.cpp
  Pop3TlsMemory.h Pop3TlsMemory.cpp
  ReceiveWorker.h ReceiveWorker.cpp
  ThreadReceive.h ThreadReceive.cpp
  ThreadSSL.h ThreadSSL.cpp
  ThreadAuto.h ThreadAuto.cpp
  ReceiveRun.h ReceiveRun.cpp
)
