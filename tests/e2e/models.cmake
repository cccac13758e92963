# The conversation's model on the local stack: a plan with GPT-4o, the
# request naming it and the charge at its prices; a model outside the plan
# refused with a clear line.
vesk_test(NAME models_e2e_test LABEL e2e TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/models_e2e_test.cpp
  LIBS App Qt6::Network)
