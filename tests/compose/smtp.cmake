# SMTP client tests: scripted loopback peers for the failures a real server
# cannot be made to produce.
mail_add_test(tst_SmtpClient SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tst_SmtpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedSmtpPeer.h ${CMAKE_CURRENT_LIST_DIR}/ScriptedSmtpPeer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.h ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.cpp)
mail_add_test(tst_SmtpSession SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tst_SmtpSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedSmtpPeer.h ${CMAKE_CURRENT_LIST_DIR}/ScriptedSmtpPeer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.h ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.cpp)
# Connection redirection lives in app/ but serves the SMTP tests first.
mail_add_test(tst_ConnectTo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ConnectTo.cpp)
# Against the real Postfix and Dovecot of the harness, and mailctl's login test.
mail_add_test(tst_SmtpServers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SmtpServers.cpp
  ENV "MAILCTL=$<TARGET_FILE:mailctl>")
add_dependencies(tst_SmtpServers mailctl)
set_tests_properties(tst_SmtpServers PROPERTIES FIXTURES_REQUIRED mailservers RESOURCE_LOCK mailservers)
