# SMTP client tests: scripted loopback peers for the failures a real server
# cannot be made to produce.
mail_add_test(tst_SmtpClient SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tst_SmtpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedSmtpPeer.h ${CMAKE_CURRENT_LIST_DIR}/ScriptedSmtpPeer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.h ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.cpp)
