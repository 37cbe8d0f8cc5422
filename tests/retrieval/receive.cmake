# Retrieval: the POP3 ways, the receive workers and the start of a run.
add_library(receivetestsupport STATIC ReceiveTestSupport.h ReceiveTestSupport.cpp)
target_link_libraries(receivetestsupport PUBLIC mailtestsupport)
target_include_directories(receivetestsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

mail_add_test(tst_Pop3Retrieval SOURCES tst_Pop3Retrieval.cpp LIBS Qt6::Network receivetestsupport LABELS retrieval)
mail_add_test(tst_ReceiveWorkers SOURCES tst_ReceiveWorkers.cpp LIBS receivetestsupport SERVERS
  LABELS retrieval harness)
mail_add_test(tst_ServiceConnectTo SOURCES tst_ServiceConnectTo.cpp LIBS securetestsupport LABELS retrieval)
mail_add_test(tst_MailCtlReceive SOURCES tst_MailCtlReceive.cpp LIBS receivetestsupport SERVERS
  LABELS retrieval harness ENV "MAILCTL=$<TARGET_FILE:mailctl>")
add_dependencies(tst_MailCtlReceive mailctl)
mail_add_test(tst_ReceiveCorpusEndToEnd SOURCES tst_ReceiveCorpusEndToEnd.cpp LIBS receivetestsupport receivedcorpus
  SERVERS LABELS retrieval harness)
