/*
 * Package 1 and session set-up (placeholder until written).
 */
#pragma once
